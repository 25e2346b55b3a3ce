/*
 * Keeps a pid-sorted snapshot of processes and matches their names. The binary searches rely on
 * that order, which the reader's list supplies and single-pid updates preserve.
 */
#include "platform/process_table.hpp"

#include <algorithm>

#include "util/ascii_case.hpp"

namespace qv::platform {

namespace {

bool less_by_pid(const ProcessEntry& entry, int pid) {
    return entry.pid < pid;
}

}  // namespace

Outcome ProcessTable::refresh() {
    auto listed = reader_->list_processes();
    if (!listed) return listed.failure();
    entries_ = std::move(*listed);
    return success();
}

void ProcessTable::refresh_pid(int pid) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), pid, less_by_pid);
    const bool present = it != entries_.end() && it->pid == pid;
    auto entry = reader_->read_process(pid);
    if (!entry) {
        if (present) entries_.erase(it);
    } else if (present) {
        *it = std::move(*entry);
    } else {
        // The search stopped at the first larger pid, so inserting before it keeps the order: 7
        // goes between 5 and 9.
        entries_.insert(it, std::move(*entry));
    }
}

const ProcessEntry* ProcessTable::find(int pid) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), pid, less_by_pid);
    // The pointer leads into entries_, so the next refresh of either kind may leave it dangling.
    return it != entries_.end() && it->pid == pid ? &*it : nullptr;
}

std::string trim_exe_suffix(std::string_view name) {
    constexpr std::string_view kSuffix = ".exe";
    while (name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
        name.remove_suffix(kSuffix.size());
    return std::string(name);
}

bool process_name_matches(std::string_view watched, std::string_view process_name) {
    // Trimming minds letter case, comparing does not: "App.EXE" matches "app.exe" as a whole name,
    // but not "app".
    return equals_ignoring_ascii_case(watched, process_name) ||
           equals_ignoring_ascii_case(trim_exe_suffix(watched), trim_exe_suffix(process_name));
}

}  // namespace qv::platform
