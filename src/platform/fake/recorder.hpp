// What every recording fake shares: each call becomes one readable line, in this fake's own list and in an
// optional log shared with other fakes (so a test can check the order across them), and any one call can
// be made to fail.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/texts.hpp"

namespace qv::platform {

class CallLog {
  public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Recorder {
  public:
    explicit Recorder(std::shared_ptr<CallLog> shared = nullptr) : shared_(std::move(shared)) {}

    // 0-based index of this fake's call that fails with "fallo simulado"; -1 for none. Set before use.
    int fail_at = -1;

    std::vector<std::string> calls() const { return own_.lines(); }

  protected:
    // Appends the line; the call at `fail_at` is recorded too, then fails.
    Outcome record(std::string line) {
        int index;
        {
            std::lock_guard lock(mutex_);
            index = count_++;
        }
        if (shared_) shared_->add(line);
        own_.add(std::move(line));
        if (index == fail_at) return fail(texts::simulated_failure());
        return success();
    }

  private:
    std::shared_ptr<CallLog> shared_;
    CallLog own_;
    std::mutex mutex_;
    int count_ = 0;
};

// Joins words with blanks for a call line; a word that is empty or holds blanks or quotes is quoted.
inline std::string call_words(std::string_view verb, const std::vector<std::string>& words) {
    std::string line(verb);
    for (const auto& word : words) {
        line += ' ';
        if (!word.empty() && word.find_first_of(" \t\n\"") == std::string::npos) {
            line += word;
            continue;
        }
        line += '"';
        for (char c : word) {
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

}  // namespace qv::platform
