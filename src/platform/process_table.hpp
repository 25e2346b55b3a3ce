// The list of running processes, by pid and executable name, shared by everything that watches
// applications (live state, foreground application, audio sessions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace qv::platform {

struct ProcessEntry {
    int pid = 0;
    std::string name;  // the executable's file name (UTF-8, invalid bytes replaced by U+FFFD)
    std::string exe;   // its full path; empty when it cannot be read (another user's process)
};

// Reads processes from the operating system. Processes that have ended but not been reaped (zombies) and
// kernel threads are not processes to the hub: they never appear.
struct ProcessReader {
    virtual ~ProcessReader() = default;
    // Every process, ordered by pid.
    virtual Result<std::vector<ProcessEntry>> list_processes() = 0;
    // One process; none when it has ended (or is not a process as above).
    virtual std::optional<ProcessEntry> read_process(int pid) = 0;
};

// A snapshot kept by one user and refreshed in place, either whole or one pid at a time.
class ProcessTable {
  public:
    explicit ProcessTable(ProcessReader& reader) : reader_(&reader) {}

    // Reads every process again; ended ones are dropped. On failure the table is left as it was.
    Outcome refresh();
    // Reads just `pid` again: updated, added, or dropped when it has ended. Nothing else changes.
    void refresh_pid(int pid);

    const std::vector<ProcessEntry>& entries() const { return entries_; }  // ordered by pid
    const ProcessEntry* find(int pid) const;

  private:
    ProcessReader* reader_;
    std::vector<ProcessEntry> entries_;
};

// Removes every trailing lower-case ".exe": "App.exe.exe" gives "App", "App.EXE" stays as it is.
std::string trim_exe_suffix(std::string_view name);

// Whether a watched name (often written on Windows, "Spotify.exe") names a process: the whole names equal
// ignoring ASCII letter case, or equal that way once both have their ".exe" suffixes trimmed.
bool process_name_matches(std::string_view watched, std::string_view process_name);

}  // namespace qv::platform
