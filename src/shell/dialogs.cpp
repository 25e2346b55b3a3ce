/*
 * Wraps wx's modal message, folder and file dialogs behind functions that take and return UTF-8
 * standard strings. The open and save functions turn the options into wx styles, a proposed folder
 * and name, and a wildcard text built from the filters. They block in ShowModal and read the paths
 * only after an OK; any other answer gives an empty result.
 */
#include "shell/dialogs.hpp"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <filesystem>

namespace qv::shell {

// Each filter becomes a "label|patterns" pair, and pairs are joined by '|'. A filter "Data" with
// json and txt gives "Data (*.json;*.txt)|*.json;*.txt".
std::string wildcard_for(const std::vector<FileFilter>& filters) {
    std::string text;
    for (const auto& filter : filters) {
        std::string patterns;
        for (const auto& extension : filter.extensions) {
            if (!patterns.empty()) patterns += ';';
            patterns += extension == "*" ? std::string("*") : "*." + extension;
        }
        // A filter without extensions is left out, since its pair would have an empty pattern
        // half.
        if (patterns.empty()) continue;
        if (!text.empty()) text += '|';
        // '|' separates the parts of wx's wildcard text: a name must not carry one.
        std::string name = filter.name;
        for (char& c : name)
            if (c == '|') c = ' ';
        text += name + " (" + patterns + ")|" + patterns;
    }
    return text;
}

void show_message_dialog(wxWindow* parent, const std::string& title, const std::string& message,
                         MessageKind kind) {
    const long icon = kind == MessageKind::error     ? wxICON_ERROR
                      : kind == MessageKind::warning ? wxICON_WARNING
                                                     : wxICON_INFORMATION;
    wxMessageDialog dialog(parent, wxString::FromUTF8(message), wxString::FromUTF8(title), wxOK | icon);
    dialog.ShowModal();
}

// Folder choice and file choice use different wx dialogs; the folder branch ignores the filters.
std::vector<std::string> show_open_dialog(wxWindow* parent, const FileDialogOptions& options) {
    std::vector<std::string> chosen;
    if (options.directory) {
        long style = wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST;
        if (options.multiple) style |= wxDD_MULTIPLE;
        wxDirDialog dialog(parent, wxString::FromUTF8(options.title),
                           wxString::FromUTF8(options.default_path), style);
        if (dialog.ShowModal() != wxID_OK) return chosen;
        // wx does not allow GetPath on a dialog with wxDD_MULTIPLE, so the call has to follow the
        // same option as the style.
        wxArrayString paths;
        if (options.multiple)
            dialog.GetPaths(paths);
        else
            paths.Add(dialog.GetPath());
        for (const auto& path : paths) chosen.push_back(path.utf8_string());
        return chosen;
    }
    long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    if (options.multiple) style |= wxFD_MULTIPLE;
    const std::filesystem::path proposed(options.default_path);
    // An existing folder is opened with no name proposed. Anything else is split: "/tmp/a.json"
    // proposes folder "/tmp" and name "a.json", and so does a path that does not exist yet. An
    // empty path leaves both parts empty.
    const bool names_a_folder = std::filesystem::is_directory(proposed);
    wxFileDialog dialog(
        parent, wxString::FromUTF8(options.title),
        wxString::FromUTF8(names_a_folder ? proposed.string() : proposed.parent_path().string()),
        wxString::FromUTF8(names_a_folder ? std::string() : proposed.filename().string()),
        wxString::FromUTF8(wildcard_for(options.filters)), style);
    if (dialog.ShowModal() != wxID_OK) return chosen;
    wxArrayString paths;
    // GetPaths also serves the single choice, giving a list of one.
    dialog.GetPaths(paths);
    for (const auto& path : paths) chosen.push_back(path.utf8_string());
    return chosen;
}

// Splits the default path as the open dialog does, but reads neither `multiple` nor `directory`.
// The dialog itself asks before an existing file is chosen.
std::optional<std::string> show_save_dialog(wxWindow* parent, const FileDialogOptions& options) {
    const std::filesystem::path proposed(options.default_path);
    const bool names_a_folder = std::filesystem::is_directory(proposed);
    wxFileDialog dialog(
        parent, wxString::FromUTF8(options.title),
        wxString::FromUTF8(names_a_folder ? proposed.string() : proposed.parent_path().string()),
        wxString::FromUTF8(names_a_folder ? std::string() : proposed.filename().string()),
        wxString::FromUTF8(wildcard_for(options.filters)), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

}  // namespace qv::shell
