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

enum class StatKind { live, ended, kernel_thread };

// From "pid (comm) S ppid … flags …": what the process is; none when the line cannot be read. The command
// name may itself hold blanks and parentheses, so the fields are counted from the last ")".
std::optional<StatKind> stat_kind(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    std::string_view fields[7];
    for (auto& field : fields) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    const std::string_view state = fields[0];
    if (state == "Z" || state == "X" || state == "x") return StatKind::ended;  // waiting to be reaped
    unsigned long flags = 0;
    const auto flag_text = fields[6];
    if (std::from_chars(flag_text.data(), flag_text.data() + flag_text.size(), flags).ec != std::errc{})
        return std::nullopt;
    return (flags & kKernelThreadFlag) != 0 ? StatKind::kernel_thread : StatKind::live;
}

ProcessEntry entry_from_link(int pid, std::string_view link) {
    // A program replaced on disk while it runs (an update) is still that program.
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
    ProcessEntry entry;
    entry.pid = pid;
    entry.exe = utf8::lossy(link);
    entry.name = utf8::lossy(link.substr(link.rfind('/') + 1));
    return entry;
}

// Another user's process: its short command name (the kernel keeps only its first 15 bytes), which the
// stat line holds between the first "(" and the last ")".
std::optional<ProcessEntry> entry_from_stat(int pid, std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.name = utf8::lossy(stat.substr(open + 1, close - open - 1));
    return entry;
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
    // A process that has ended (a zombie) and a kernel thread have no executable to show, so a readable
    // link settles the question in one call: for every process of our own user.
    if (const auto link = read_link(dir + "/exe")) return entry_from_link(pid, *link);
    const auto stat = read_small_file(dir + "/stat");
    if (!stat || stat_kind(*stat) != StatKind::live) return std::nullopt;
    return entry_from_stat(pid, *stat);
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

    std::lock_guard lock(mutex_);
    // Now and then nothing is taken over, so that no mistaken memory outlives a few listings.
    const bool afresh = listings_++ % kListingsBetweenFullReads == 0;
    std::vector<Seen> seen;
    seen.reserve(pids.size());
    std::vector<ProcessEntry> entries;
    entries.reserve(pids.size());
    auto earlier = seen_.cbegin();
    for (const int pid : pids) {
        while (earlier != seen_.cend() && earlier->pid < pid) ++earlier;
        const Seen* before = !afresh && earlier != seen_.cend() && earlier->pid == pid ? &*earlier : nullptr;
        // A kernel thread stays one for as long as its pid is listed.
        if (before && before->kernel_thread) {
            seen.push_back(*before);
            continue;
        }
        const std::string dir = root_.native() + '/' + std::to_string(pid);
        char link[4096];
        const ssize_t length = ::readlink((dir + "/exe").c_str(), link, sizeof link);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof link) {
            const std::string_view read(link, static_cast<std::size_t>(length));
            // The same link is the same program: a process that replaced itself (exec) shows another.
            if (before && before->link == read) {
                entries.push_back(before->entry);
                seen.push_back(*before);
                continue;
            }
            entries.push_back(entry_from_link(pid, read));
            seen.push_back(Seen{pid, false, std::string(read), entries.back()});
            continue;
        }
        const auto stat = read_small_file(dir + "/stat");
        const auto kind = stat ? stat_kind(*stat) : std::nullopt;
        if (kind == StatKind::kernel_thread) seen.push_back(Seen{pid, true, {}, {}});
        if (kind != StatKind::live) continue;
        if (auto entry = entry_from_stat(pid, *stat)) entries.push_back(std::move(*entry));
    }
    seen_ = std::move(seen);
    return entries;
}

}  // namespace qv::platform
