// Small helpers for tests that start real processes: a temporary folder, files, and what /proc says
// about a process.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace qv::test_support {

inline void write_file(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::permissions(path, perms);
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fields of /proc/PID/stat after the command name: [0] state, [1] ppid, [2] process group, [3] session.
inline std::optional<std::vector<std::string>> stat_fields(int pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat || stat->rfind(')') == std::string::npos) return std::nullopt;  // gone, even mid-read
    std::istringstream rest(stat->substr(stat->rfind(')') + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 4) return std::nullopt;
    return fields;
}

// Waits (up to a minute, so only a real fault fails) until `pid` has left /proc; returns the last state
// seen when it did not: "Z" for a zombie nobody reaped.
inline std::string wait_until_gone(int pid) {
    std::string last;
    for (int i = 0; i < 6000; ++i) {
        auto fields = stat_fields(pid);
        if (!fields) return "";
        last = fields->at(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
}

// Waits until a file has some content (a started program writing its pid or its result).
inline std::string wait_for_content(const std::filesystem::path& path) {
    for (int i = 0; i < 6000; ++i) {
        if (auto text = read_file(path); text && !text->empty() && text->back() == '\n') return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

inline bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// Sets (or, with nullopt, removes) an environment variable for the life of the object, then puts it back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Puts `dir` first on PATH for the life of the object.
class PathPrefix {
  public:
    explicit PathPrefix(const std::string& dir) {
        const char* old = std::getenv("PATH");
        old_ = old ? old : "";
        ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
    }
    ~PathPrefix() { ::setenv("PATH", old_.c_str(), 1); }
    PathPrefix(const PathPrefix&) = delete;
    PathPrefix& operator=(const PathPrefix&) = delete;

  private:
    std::string old_;
};

}  // namespace qv::test_support
