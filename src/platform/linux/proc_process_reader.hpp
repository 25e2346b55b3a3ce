// The process list read from /proc: the name is the file name of the process's executable, or its
// short command name when the executable cannot be read (another user's process).
#pragma once

#include <filesystem>

#include "platform/process_table.hpp"

namespace qv::platform {

class ProcProcessReader final : public ProcessReader {
  public:
    // Tests point `proc_root` at a folder laid out like /proc.
    explicit ProcProcessReader(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}

    Result<std::vector<ProcessEntry>> list_processes() override;
    std::optional<ProcessEntry> read_process(int pid) override;

  private:
    std::filesystem::path root_;
};


}  // namespace qv::platform
