// The whole desktop program under a virtual display: start-up lines, the command bridge through the
// automation socket, and single-instance hand-over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "program.hpp"
#include "util/json.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running hub with its own home, display and automation socket.
class RunningHub {
  public:
    explicit RunningHub(std::vector<std::string> args = {}) {
        std::string pattern = (fs::temp_directory_path() / "qv-desktop-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
        socket_path_ = home_ / "automation.sock";
        int out_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out_pipe[1], 1);
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
            setenv("VELMORAN_AUTOMATION_SOCKET", socket_path_.c_str(), 1);
            testing::exec_hub(args);
        }
        ::close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }
    ~RunningHub() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        fs::remove_all(home_);
    }

    // Standard output lines until `count` have arrived (or 60 s passed).
    std::vector<std::string> out_lines(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (lines_.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial_.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        }
        return lines_;
    }

    // Sends one command and returns the first answer line for it (events are skipped).
    json call(const std::string& cmd, const json& args = json::object()) {
        if (fd_ < 0) connect_socket();
        const json request = {{"id", ++next_id_}, {"cmd", cmd}, {"args", args}};
        const std::string line = request.dump() + "\n";
        ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (size_t end; (end = socket_buffer_.find('\n')) != std::string::npos;) {
                auto answer = json::parse(socket_buffer_.substr(0, end));
                socket_buffer_.erase(0, end + 1);
                if (answer.contains("id") && answer["id"] == next_id_) return answer;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            socket_buffer_.append(buffer, static_cast<size_t>(n));
        }
        return json();
    }

    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const fs::path& home() const { return home_; }

  private:
    void connect_socket() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(100ms);
        }
    }

    fs::path home_, socket_path_;
    pid_t pid_ = -1;
    int out_fd_ = -1, fd_ = -1;
    int next_id_ = 0;
    std::string partial_, socket_buffer_;
    std::vector<std::string> lines_;
};

TEST(Desktop, StartsWithItsLinesInOrderAndAnswersThroughTheBridge) {
    RunningHub hub({"--minimized"});
    const auto lines = hub.out_lines(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("[db] base de datos lista en ", 0), 0u) << lines[0];
    const std::string pairing_prefix = "[pairing] URL de emparejamiento: http://127.0.0.1:1430/?token=";
    ASSERT_EQ(lines[1].rfind(pairing_prefix, 0), 0u) << lines[1];
    const std::string token = lines[1].substr(pairing_prefix.size());
    EXPECT_EQ(token.size(), 12u);
    EXPECT_EQ(lines[2], "[server] escuchando en http://0.0.0.0:1430");

    const auto info = hub.call("get_pairing_info");
    ASSERT_EQ(info["ok"], true) << info.dump();
    EXPECT_EQ(info["value"]["pairing_token"], token);
    EXPECT_EQ(info["value"]["url"], "http://127.0.0.1:1430/?token=" + token);

    struct Case {
        const char* cmd;
        json args;
        const char* error;
    };
    const Case cases[] = {
        {"List_devices", json::object(), "Command List_devices not found"},
        {"approve_device", json::object(),
         "invalid args `requestId` for command `approve_device`: command approve_device missing required key "
         "requestId"},
        {"run_action",
         {{"actionType", "Macro"}, {"actionData", json::object()}},
         "acción desconocida: Macro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto answer = hub.call(c.cmd, c.args);
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"], c.error);
    }
    const auto devices = hub.call("list_devices");
    EXPECT_EQ(devices["ok"], true) << devices.dump();
    EXPECT_EQ(devices["value"]["trusted"], json::array());
}

}  // namespace
}  // namespace qv
