// The volumes over a real PulseAudio server of the test's own (a null sink, a private runtime folder and
// home), checked independently with pactl, with players made from copies of pacat so that each has a
// process name of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/registry.hpp"
#include "commands/audio_commands.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a tool to its end and returns what it printed, or none when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& args) {
    int out[2];
    // Close-on-exec keeps the tool from inheriting the spare pipe ends; just the copy made by
    // `dup2` as its standard output survives. Otherwise the tool would hold extra ends of the
    // pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // The tool's complaints are dropped; a failure shows in its exit status.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // `execvp` finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the process. Waiting first could hang, since a tool with
    // more output than the pipe holds blocks until someone reads it.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool killed by a signal counts as failed, as does one that could not be started, which
    // leaves with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Whether the process has left (an unreaped daemon shows as a zombie: it has left too).
bool has_ended(pid_t pid) {
    // When the process is gone the file can't be opened, the text stays empty, and that counts as
    // ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself contain spaces or a ")", so the last one is
    // taken. The state letter is two places on: in "42 (Beta) Z" the parenthesis is at 8 and the Z
    // at 10.
    const auto paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && text.substr(paren + 2, 1) == "Z");
}

void stop(pid_t pid) {
    // Zero or a negative pid would make `kill` signal a whole group of processes. `server_pid_` is
    // still 0 when the setup failed before reading it.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Waits at most 500 × 10 ms, five seconds, then carries on regardless.
    for (int i = 0; i < 500 && !has_ended(pid); ++i) std::this_thread::sleep_for(10ms);
    ::waitpid(pid, nullptr, WNOHANG);  // ours when we started it directly
}

// Gives each test a sound server of its own. The environment is redirected before the server
// starts, so the server, pactl, the players and the code under test all find the same private
// folders; teardown puts the old values back.
class PulseServer : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test_support::make_temp_dir("qv-pulse-", "/tmp");  // the server's socket goes in it
        fs::create_directory(root_ / "rt");
        // A runtime folder must be open to its owner alone, as the XDG rules ask.
        fs::permissions(root_ / "rt", fs::perms::owner_all);
        fs::create_directory(root_ / "home");
        // Only variables that were set are saved, so teardown can tell one to restore from one to
        // unset.
        for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER"})
            if (const char* value = std::getenv(name)) saved_env_[name] = value;
        ::setenv("XDG_RUNTIME_DIR", (root_ / "rt").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::unsetenv("PULSE_SERVER");
        // The daemonizing parent returns once the server accepts clients.
        ASSERT_TRUE(run_tool({"pulseaudio", "--daemonize=yes", "--system=false", "--exit-idle-time=-1", "-n",
                              "--load=module-null-sink", "--load=module-native-protocol-unix"})
                        .has_value());
        // The daemon isn't the process that `run_tool` started and waited for, so its pid is taken
        // from the file it writes. A failed read leaves 0, which the check below catches.
        std::ifstream pid_file(root_ / "rt" / "pulse" / "pid");
        pid_file >> server_pid_;
        ASSERT_GT(server_pid_, 0);
        ASSERT_TRUE(run_tool({"pactl", "info"}).has_value());
    }

    void TearDown() override {
        // Players go before the server they are connected to, and the folder holding their
        // programs and its socket goes last.
        for (const pid_t player : players_) stop(player);
        stop(server_pid_);
        for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER"}) {
            if (auto it = saved_env_.find(name); it != saved_env_.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
        // With an error code, a leftover that can't be removed doesn't throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A player of silence whose process is named `name`.
    pid_t start_player(const std::string& name) {
        const auto program = root_ / name;
        // A second player of the same name reuses the copy; `copy_file` would fail on a file that
        // already exists.
        if (!fs::exists(program)) fs::copy_file("/usr/bin/pacat", program);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(::open("/dev/zero", O_RDONLY), 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), name.c_str(), "--playback", ("--client-name=" + name).c_str(), nullptr);
            ::_exit(127);
        }
        // Kept so that teardown stops the player even when the test ends early. The pid stays the
        // same through `execl`, so tests can match it with the one the server reports.
        players_.push_back(pid);
        return pid;
    }

    // Each sink input's raw channel volumes, by the pid of its process.
    std::map<std::uint32_t, std::vector<int>> input_volumes() {
        std::map<std::uint32_t, std::vector<int>> volumes;
        const auto text = run_tool({"pactl", "--format=json", "list", "sink-inputs"});
        if (!text) return volumes;
        // Looping over the parsed value itself keeps it alive for the whole loop, so it needs no
        // name here.
        for (const auto& input : json::parse(*text)) {
            // The server gives the pid as text, so it is converted before use as a key.
            const auto pid = static_cast<std::uint32_t>(
                std::stoul(input["properties"]["application.process.id"].get<std::string>()));
            for (const auto& [channel, volume] : input["volume"].items())
                volumes[pid].push_back(volume["value"].get<int>());
        }
        return volumes;
    }

    std::vector<int> master_volumes() {
        std::vector<int> values;
        const auto text = run_tool({"pactl", "--format=json", "list", "sinks"});
        // A failed tool gives an empty list, which fails the comparison in the test.
        if (!text) return values;
        const auto sinks = json::parse(*text);  // a named local: the loop below walks into it
        for (const auto& [channel, volume] : sinks.at(0).at("volume").items())
            values.push_back(volume["value"].get<int>());
        return values;
    }

    fs::path root_;
    pid_t server_pid_ = 0;
    std::vector<pid_t> players_;
    std::map<std::string, std::string> saved_env_;
};

TEST_F(PulseServer, ReadsAndSetsTheMasterVolume) {
    platform::LinuxPlatform linux_platform;
    auto& platform = linux_platform.platform();

    // Set through pactl and read through the program; further down it is the other way round, so a
    // mistake shared by its reading and writing can't cancel itself out.
    ASSERT_TRUE(run_tool({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "25%"}).has_value());
    const auto quarter = commands::get_system_volume(platform.audio);
    ASSERT_TRUE(quarter.ok()) << quarter.error();
    EXPECT_EQ(quarter->get<double>(), 25.0);

    const auto registry = actions::build_action_registry(platform);
    const auto set = actions::run_registered_action(registry, "volume_set", json::parse(R"({"level":75})"));
    ASSERT_TRUE(set.ok()) << set.error();
    // Full volume is 65536 in the server's units, so 75 percent is 49152 on each of the two
    // channels.
    EXPECT_EQ(master_volumes(), (std::vector<int>{49152, 49152}));
    // A level above 100 is accepted but held to full: 150 gives 65536, not 98304.
    const auto loud = actions::run_registered_action(registry, "volume_set", json::parse(R"({"level":150})"));
    ASSERT_TRUE(loud.ok());
    EXPECT_EQ(master_volumes(), (std::vector<int>{65536, 65536}));

    // Louder than full (as pactl allows) reads as full.
    ASSERT_TRUE(run_tool({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "130%"}).has_value());
    EXPECT_EQ(commands::get_system_volume(platform.audio)->get<double>(), 100.0);
}

TEST_F(PulseServer, ListsPlayersAsSessionsAndSetsTheirVolumes) {
    platform::LinuxPlatform linux_platform;
    auto& platform = linux_platform.platform();
    // The icon lookup finds nothing for any program, so the listing doesn't depend on the icons
    // installed.
    auto icons = audio::SessionIconCache([](const std::string&) { return std::optional<std::string>(); });

    const auto empty = commands::list_audio_sessions(platform, icons);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(audio::serialize_audio_sessions(*empty), "[]");

    // Beta starts first and twice. The checks below expect two sessions, sorted by name, with both
    // Beta processes under one.
    const pid_t beta = start_player("BetaTone");
    const pid_t alpha = start_player("AlphaTone");
    const pid_t beta_again = start_player("BetaTone");
    std::vector<audio::AudioSession> sessions;
    // Streams appear some time after their process starts, so the list is polled for up to 300 ×
    // 20 ms, six seconds. Running out of tries isn't an error here; the size check after the loop
    // reports it.
    for (int i = 0; i < 300; ++i) {  // until the three streams have connected
        auto listed = commands::list_audio_sessions(platform, icons);
        ASSERT_TRUE(listed.ok()) << listed.error();
        sessions = std::move(*listed);
        if (sessions.size() == 2 && sessions[1].process_ids.size() == 2) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].name, "AlphaTone");
    EXPECT_EQ(sessions[0].process_ids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(alpha)});
    EXPECT_EQ(sessions[1].name, "BetaTone");
    EXPECT_EQ(sessions[1].process_ids.size(), 2u);
    for (const auto& session : sessions) {
        EXPECT_EQ(session.volume, 100.0f);
        EXPECT_FALSE(session.muted);
    }

    const auto set = commands::set_session_volume(platform.audio, {static_cast<std::uint32_t>(alpha)}, 25);
    ASSERT_TRUE(set.ok()) << set.error();
    // 25 percent of 65536 is 16384. The two Beta streams must stay at full, as their pids weren't
    // given.
    EXPECT_EQ(input_volumes(), (std::map<std::uint32_t, std::vector<int>>{
                                   {static_cast<std::uint32_t>(alpha), {16384, 16384}},
                                   {static_cast<std::uint32_t>(beta), {65536, 65536}},
                                   {static_cast<std::uint32_t>(beta_again), {65536, 65536}},
                               }));

    const auto both = commands::set_session_volume(
        platform.audio, {static_cast<std::uint32_t>(beta), static_cast<std::uint32_t>(beta_again), 999999},
        50);
    ASSERT_TRUE(both.ok()) << both.error();  // a process without a stream changes nothing
    EXPECT_EQ(input_volumes(), (std::map<std::uint32_t, std::vector<int>>{
                                   {static_cast<std::uint32_t>(alpha), {16384, 16384}},
                                   {static_cast<std::uint32_t>(beta), {32768, 32768}},
                                   {static_cast<std::uint32_t>(beta_again), {32768, 32768}},
                               }));
    // Listing again shows the new volumes through the program's own reading too, as percentages.
    const auto listed = commands::list_audio_sessions(platform, icons);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ((*listed)[0].volume, 25.0f);
    EXPECT_EQ((*listed)[1].volume, 50.0f);
}

TEST(PulseWithoutServer, EveryCallFailsWithTheServersText) {
    // No server at this address, and none is started on demand.
    const char* saved = std::getenv("PULSE_SERVER");
    // Copied before the variable is changed, because the pointer from `getenv` may no longer hold
    // the old value afterwards.
    const std::string previous = saved ? saved : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/qv-no-pulse", 1);
    platform::PulseAudio audio;
    const auto volume = audio.master_volume();
    ASSERT_FALSE(volume.ok());
    EXPECT_EQ(volume.error(), "Connection refused (pa error 6)");
    // The remaining calls are checked as well, since each must report the missing server instead
    // of appearing to succeed.
    EXPECT_FALSE(audio.set_master_volume(0.5f).ok());
    EXPECT_FALSE(audio.list_streams().ok());
    EXPECT_FALSE(audio.set_process_volume(1, 0.5f).ok());
    if (saved)
        ::setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

TEST(PulseWithoutServer, AServerThatNeverAnswersEndsInTheTimeLimit) {
    // A socket that takes connections (into its backlog) and never says a word.
    const test_support::TempDir folder("qv-mute-", "/tmp");  // a socket's path must stay short
    const std::string path = folder / "native";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `sun_path` is a small fixed array; `snprintf` keeps within it and ends the text with a zero.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes connections into the backlog without an `accept`, so the client
    // connects and then waits for a reply that doesn't come.
    ASSERT_EQ(::listen(listener, 8), 0);
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string previous = saved ? saved : "";
    ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    // A limit of 200 ms keeps the test short; the error below must come from this limit and not
    // from a refused connection.
    platform::PulseAudio audio(std::chrono::milliseconds(200));
    const auto volume = audio.master_volume();
    ASSERT_FALSE(volume.ok());
    EXPECT_EQ(volume.error(), "Timeout (pa error 8)");

    if (saved)
        ::setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    ::close(listener);
}

}  // namespace
}  // namespace qv
