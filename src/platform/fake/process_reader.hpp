// Recording stand-in for the process list: the test says which processes run. Lines: "list processes",
// "read process PID".
#pragma once

#include <algorithm>

#include "platform/fake/recorder.hpp"
#include "platform/process_table.hpp"

namespace qv::platform {

class FakeProcessReader final : public ProcessReader, public Recorder {
  public:
    using Recorder::Recorder;

    // Replaces the running processes (any order); safe while a component reads on another thread.
    void set_processes(std::vector<ProcessEntry> processes) {
        std::sort(processes.begin(), processes.end(),
                  [](const auto& a, const auto& b) { return a.pid < b.pid; });
        std::lock_guard lock(mutex_);
        processes_ = std::move(processes);
    }

    Result<std::vector<ProcessEntry>> list_processes() override {
        if (auto recorded = record("list processes"); !recorded) return recorded.failure();
        std::lock_guard lock(mutex_);
        return processes_;
    }

    // A failure here reads as "that process has ended".
    std::optional<ProcessEntry> read_process(int pid) override {
        if (!record("read process " + std::to_string(pid))) return std::nullopt;
        std::lock_guard lock(mutex_);
        for (const auto& process : processes_)
            if (process.pid == pid) return process;
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::vector<ProcessEntry> processes_;
};

}  // namespace qv::platform
