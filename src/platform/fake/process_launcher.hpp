// Recording stand-in for starting programs. Lines: "spawn PROGRAM ARGS… [in DIR]",
// "run PROGRAM ARGS… [< N bytes]" (N: the size of a non-empty standard input), "open TARGET".
#pragma once

#include <deque>
#include <map>

#include "platform/fake/recorder.hpp"
#include "platform/process_launcher.hpp"

namespace qv::platform {

class FakeProcessLauncher final : public ProcessLauncher, public Recorder {
  public:
    using Recorder::Recorder;

    // Programmed answers; set before use. A program listed here fails to start (spawn and run) with the text.
    std::map<std::string, std::string> start_failures;
    // A target listed here fails to open with the text.
    std::map<std::string, std::string> open_failures;
    // What the next runs report, in order; once used up, a run exits with 0 and writes nothing.
    std::deque<RunOutput> run_outputs;

    using ProcessLauncher::spawn_detached;
    Outcome spawn_detached(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::string>& working_dir) override {
        auto words = args;
        words.insert(words.begin(), program);
        auto line = call_words("spawn", words);
        if (working_dir) line += " in " + *working_dir;
        if (auto recorded = record(std::move(line)); !recorded) return recorded;
        return start_answer(program);
    }

    using ProcessLauncher::run_and_wait;
    Result<RunOutput> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds, const std::string& input) override {
        auto words = args;
        words.insert(words.begin(), program);
        auto line = call_words("run", words);
        if (!input.empty()) line += " < " + std::to_string(input.size()) + " bytes";
        if (auto recorded = record(std::move(line)); !recorded) return recorded.failure();
        if (auto started = start_answer(program); !started) return started.failure();
        std::lock_guard lock(mutex_);
        if (run_outputs.empty()) {
            RunOutput clean;
            clean.exit_code = 0;
            return clean;
        }
        auto output = std::move(run_outputs.front());
        run_outputs.pop_front();
        return output;
    }

    Outcome open_with_default_handler(const std::string& target) override {
        if (auto recorded = record(call_words("open", {target})); !recorded) return recorded;
        if (auto it = open_failures.find(target); it != open_failures.end()) return fail(it->second);
        return success();
    }

  private:
    Outcome start_answer(const std::string& program) const {
        if (auto it = start_failures.find(program); it != start_failures.end()) return fail(it->second);
        return success();
    }
    std::mutex mutex_;
};

}  // namespace qv::platform
