#include "platform/linux/proc_process_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::platform {

namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD in /proc/PID/stat

std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        if (n < 0) return std::nullopt;
        return text;
    }
}

std::optional<std::string> read_link(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// From "pid (comm) S ppid … flags …": whether this is a live user process. The command name may itself
// hold blanks and parentheses, so the fields are counted from the last ")".
bool is_live_user_process(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return false;
    std::string_view rest = stat.substr(close + 1);
    std::string_view fields[7];
    for (auto& field : fields) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    const std::string_view state = fields[0];
    if (state == "Z" || state == "X" || state == "x") return false;  // ended, waiting to be reaped
    unsigned long flags = 0;
    const auto flag_text = fields[6];
    if (std::from_chars(flag_text.data(), flag_text.data() + flag_text.size(), flags).ec != std::errc{})
        return false;
    return (flags & kKernelThreadFlag) == 0;
}

std::optional<int> parse_pid(std::string_view text) {
    int pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<ProcessEntry> ProcProcessReader::read_process(int pid) {
    const std::string dir = root_.native() + '/' + std::to_string(pid);
    ProcessEntry entry;
    entry.pid = pid;
    // A process that has ended (a zombie) and a kernel thread have no executable to show, so a readable
    // link settles the question in one call; that is every process of our own user, the ones a pass
    // reads by the hundred.
    if (auto exe = read_link(dir + "/exe")) {
        // A program replaced on disk while it runs (an update) is still that program.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
        entry.exe = utf8::lossy(*exe);
        entry.name = utf8::lossy(std::string_view(*exe).substr(exe->rfind('/') + 1));
        return entry;
    }
    const auto stat = read_small_file(dir + "/stat");
    if (!stat || !is_live_user_process(*stat)) return std::nullopt;
    // Another user's process: its short command name (the kernel keeps only its first 15 bytes), which
    // the stat line holds between the first "(" and the last ")".
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close < open) return std::nullopt;
    entry.name = utf8::lossy(std::string_view(*stat).substr(open + 1, close - open - 1));
    return entry;
}

Result<std::vector<ProcessEntry>> ProcProcessReader::list_processes() {
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return fail(texts::process_list_unreadable(texts::os_error(errno)));
    std::vector<int> pids;
    while (const dirent* item = ::readdir(dir)) {
        if (auto pid = parse_pid(item->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    std::vector<ProcessEntry> entries;
    entries.reserve(pids.size());
    for (int pid : pids) {
        if (auto entry = read_process(pid)) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace qv::platform
