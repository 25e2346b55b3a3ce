// The desktop's own message box and open and save dialogs, for our pages. Modal: called on the UI
// thread, they return once the user has answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

class wxWindow;

namespace qv::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileDialogOptions {
    std::string title;
    std::string default_path;  // a folder, or a file (its folder and name are proposed)
    std::vector<FileFilter> filters;
    bool multiple = false;   // open only
    bool directory = false;  // open only: choose folders instead of files
};

enum class MessageKind { info, warning, error };

void show_message_dialog(wxWindow* parent, const std::string& title, const std::string& message,
                         MessageKind kind);
// The chosen paths, absolute; empty when the user cancelled.
std::vector<std::string> show_open_dialog(wxWindow* parent, const FileDialogOptions& options);
std::optional<std::string> show_save_dialog(wxWindow* parent, const FileDialogOptions& options);

// wx's wildcard text for the filters ("Perfiles (*.json)|*.json|…"); empty for none.
std::string wildcard_for(const std::vector<FileFilter>& filters);

}  // namespace qv::shell
