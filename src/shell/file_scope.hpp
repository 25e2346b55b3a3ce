// The files a page may read and write: those that an open or save dialog of this run returned (and
// what lies inside a folder chosen in one). A page script alone can never name another file of the
// user's, such as ~/.ssh or ~/.bashrc; the user's own choice in a dialog is what lets a path in.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace qv::shell {

class FileScope {
  public:
    void grant_file(const std::filesystem::path& path);
    void grant_folder(const std::filesystem::path& path);  // the folder and everything below it
    // Only absolute paths; "." and ".." are resolved by their text first, so they cannot climb out.
    bool admits(const std::filesystem::path& path) const;

  private:
    mutable std::mutex mutex_;  // dialogs answer on the UI thread, file work runs elsewhere
    std::set<std::string> files_;
    std::set<std::string> folders_;
};

}  // namespace qv::shell
