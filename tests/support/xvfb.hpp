// An X server of the test's own (Xvfb), for tests that need a display.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qv::test_x {

// Xvfb picks a free display number itself and writes it to us once it accepts connections, so tests
// running side by side never collide. Black root window, so screenshots have a known background.
class XServer {
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // `display` asks for that number (":7"); otherwise the first free one. With `audit_log`, the server
    // writes a line there for every client that connects, with the client's process id. With `tries`
    // above one, a number that is taken (another test's server, a lock left by a killed one) moves on to
    // the next numbers.
    explicit XServer(int width = kWidth, int height = kHeight, const std::string& display = "",
                     const std::string& audit_log = "", int tries = 1) {
        if (display.empty()) tries = 1;
        int number = display.empty() ? -1 : std::stoi(display.substr(1));
        for (int attempt = 0; attempt < tries && name_.empty(); ++attempt, ++number)
            start(width, height, number < 0 ? "" : ":" + std::to_string(number), audit_log);
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& name() const { return name_; }

  private:
    void start(int width, int height, const std::string& display, const std::string& audit_log) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, audit_log.empty() ? "/dev/null" : audit_log.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // -noreset: by default the server starts over whenever its last client leaves, and refuses
        // connections meanwhile.
        std::vector<const char*> argv = {"Xvfb",     "-displayfd", "1",       "-nolisten", "tcp",
                                         "-noreset", "-br",        "-screen", "0",         size.c_str()};
        if (!audit_log.empty()) argv.insert(argv.end(), {"-audit", "2"});
        if (!display.empty()) argv.push_back(display.c_str());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        std::string number;
        char c;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (!number.empty()) {
            name_ = ":" + number;
        } else if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);  // it has ended (it closed the pipe), refusing the number
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace qv::test_x
