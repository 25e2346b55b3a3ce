// The process list read from /proc: the name is the file name of the process's executable, or its
// short command name when the executable cannot be read (another user's process). A listing takes over
// what the previous one read of a process whose executable link is unchanged, and skips the kernel threads
// it found, so that a listing costs about one call per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_table.hpp"

namespace qv::platform {

class ProcProcessReader final : public ProcessReader {
  public:
    // Tests point `proc_root` at a folder laid out like /proc.
    explicit ProcProcessReader(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}

    // Safe from several threads; listings take turns.
    Result<std::vector<ProcessEntry>> list_processes() override;
    std::optional<ProcessEntry> read_process(int pid) override;

    // Every this many listings, one reads everything again.
    static constexpr std::uint64_t kListingsBetweenFullReads = 20;

  private:
    // What a listing learned of one pid.
    struct Seen {
        int pid = 0;
        bool kernel_thread = false;
        std::string link;    // the executable link as read; empty for a kernel thread
        ProcessEntry entry;  // what the link gave
    };

    std::filesystem::path root_;
    std::mutex mutex_;
    std::uint64_t listings_ = 0;
    std::vector<Seen> seen_;  // ordered by pid: the last listing's processes with a link, and kernel threads
};

}  // namespace qv::platform
