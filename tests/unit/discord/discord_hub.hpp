// The Discord integration wired as the hub wires it, with one phone connected, for tests of the Discord
// integration. Everything that leaves the hub lands in one ordered log: "phone <message>" for each
// message the phone received, "event <name> <payload>" for each desktop event and "stderr <line>" for
// each diagnostic line. Events and lines are put into the phone's queue as markers the moment they
// happen, so the log shows the true order of the three roads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "discord/connection.hpp"
#include "discord/discord_state.hpp"
#include "discord/voice.hpp"
#include "monitors/monitor_state.hpp"
#include "platform/event_sink.hpp"
#include "platform/fake/clock.hpp"
#include "support/phone_text.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"
#include "unit/discord/fake_discord_peer.hpp"

namespace qv::discord::testing {

using Lines = std::vector<std::string>;

class MarkerSink final : public platform::EventSink {
  public:
    explicit MarkerSink(std::shared_ptr<transport::ConnectedDevices> devices)
        : devices_(std::move(devices)) {}
    Outcome emit(const std::string& event, const std::string& json_payload) override {
        transport::broadcast(*devices_, transport::server_msg::Error{"event " + event + " " + json_payload});
        return success();
    }

  private:
    std::shared_ptr<transport::ConnectedDevices> devices_;
};

// The two lines one published voice flag leaves, phone first.
inline Lines voice_lines(const std::string& key, const std::string& value) {
    return {"phone {\"type\":\"state_changed\",\"key\":\"" + key + "\",\"value\":\"" + value + "\"}",
            "event state-changed {\"key\":\"" + key + "\",\"value\":\"" + value + "\"}"};
}

inline Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the loop leaves after every connection: the error line, then both keys cleared.
inline Lines ended_lines(const std::string& error) {
    return concat({{"stderr [discord] " + error},
                   voice_lines("discord_mute", "running"),
                   voice_lines("discord_deaf", "running")});
}

class DiscordHub {
  public:
    DiscordHub() {
        auto devices = transport::new_connected_devices();
        db.open();
        deps = DiscordDeps{
            .blocking = &db.runtime().blocking(),
            .discord = new_discord_state(),
            .monitor_state = std::make_shared<monitors::MonitorState>(clock),
            .phones = devices,
            .events = std::make_shared<MarkerSink>(devices),
        };
        discord = deps.discord;
        auto [sender, receiver] = transport::make_outbox();
        devices->insert("phone", std::move(sender));
        phone_.emplace(std::move(receiver));
        asio::co_spawn(db.runtime().executor(), drain(),
                       [this](std::exception_ptr) { drained_.set_value(); });
    }

    ~DiscordHub() {
        if (loop_done_.valid()) {
            asio::post(strand_, [this] { stop_.emit(asio::cancellation_type::terminal); });
            EXPECT_EQ(loop_done_.wait_for(kPatience), std::future_status::ready) << "the loop did not stop";
        }
        EXPECT_TRUE(deps.phones->remove("phone", *phone_));
        EXPECT_EQ(drained_.get_future().wait_for(kPatience), std::future_status::ready);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Sockets in the test's own directory only, a peer of our own user, the test's clock, and the
    // diagnostic lines into the log.
    DiscordLoopOptions loop_options(DiscordSettings settings) {
        DiscordLoopOptions options;
        options.settings = [settings] { return Result<DiscordSettings>(settings); };
        options.pipes = [dir = dir] { return PipeLocations{{dir}, ::getuid()}; };
        options.clock = &clock;
        options.log_line = [devices = deps.phones](std::string_view line) {
            transport::broadcast(*devices, transport::server_msg::Error{"stderr " + std::string(line)});
        };
        return options;
    }

    void start_loop(DiscordLoopOptions options) {
        auto done = std::make_shared<std::promise<void>>();
        loop_done_ = done->get_future();
        asio::co_spawn(
            strand_, run_discord_loop(deps, std::move(options)),
            asio::bind_cancellation_slot(stop_.slot(), [done](std::exception_ptr) { done->set_value(); }));
    }

    // Waits until `count` lines have arrived; returns and removes exactly those.
    Lines take(std::size_t count) {
        std::unique_lock lock(mutex_);
        const bool arrived = changed_.wait_for(lock, kPatience, [&] { return lines_.size() >= count; });
        EXPECT_TRUE(arrived) << "only " << lines_.size() << " of " << count << " lines arrived";
        Lines taken;
        while (taken.size() < count && !lines_.empty()) {
            taken.push_back(std::move(lines_.front()));
            lines_.pop_front();
        }
        return taken;
    }

    // What has arrived so far and not been taken.
    Lines untaken() {
        std::lock_guard lock(mutex_);
        return Lines(lines_.begin(), lines_.end());
    }

    // Waits until the loop sleeps in its pause.
    bool wait_for_pause() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (clock.sleeping() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        return db.run(std::move(task));
    }

    std::filesystem::path socket_path(int number = 0) const {
        return dir / ("discord-ipc-" + std::to_string(number));
    }

    static constexpr std::chrono::seconds kPatience{60};

    platform::FakeClock clock;  // first: the loop's sleeper refers to it until the run time ends
    test_support::TempDatabase db;
    std::filesystem::path dir = make_temp_dir("qv-dc-");
    DiscordDeps deps;
    std::shared_ptr<DiscordState> discord;

  private:
    asio::awaitable<void> drain() {
        while (auto msg = co_await phone_->next()) {
            std::string line;
            if (const auto marker = test_support::error_text(**msg)) {
                line = *marker;
            } else {
                line = "phone " + **msg;
            }
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            changed_.notify_all();
        }
    }

    std::optional<transport::OutboxReceiver> phone_;
    std::promise<void> drained_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    asio::strand<asio::any_io_executor> strand_ = asio::make_strand(db.runtime().executor());
    asio::cancellation_signal stop_;
    std::future<void> loop_done_;
};

}  // namespace qv::discord::testing

namespace qv::discord::testing {

inline DiscordSettings test_settings(const std::string& token_origin) {
    return DiscordSettings{"1234567890123456789", "0123456789abcdef0123456789abcdef", token_origin};
}

inline std::string json_http_answer(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The token endpoint's good answer, and the form the hub must post for the code "a b/c".
inline const std::string kTokenAnswer =
    R"({"access_token":"tok-1","expires_in":604800,"token_type":"Bearer"})";
inline const std::string kTokenForm =
    "client_id=1234567890123456789&client_secret=0123456789abcdef0123456789abcdef"
    "&grant_type=authorization_code&code=a+b%2Fc";

// One step of the set-up as Discord sees it: the frame the hub must write (nonce masked) and the
// reply that lets the hub go on. The token exchange sits between AUTHORIZE and AUTHENTICATE.
struct SetUpStep {
    std::uint32_t opcode;
    const char* hub_frame;
    const char* good_reply;
};
inline constexpr int kTokenStage = 2;
inline const SetUpStep kSetUpSteps[] = {
    {0, R"({"client_id":"1234567890123456789","v":1})", R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"},
    {1,
     R"({"args":{"client_id":"1234567890123456789","scopes":["rpc","rpc.voice.read","rpc.voice.write"]},"cmd":"AUTHORIZE","nonce":"<uuid>"})",
     R"({"cmd":"AUTHORIZE","data":{"code":"a b/c"},"nonce":"x"})"},
    {0, nullptr, nullptr},  // the token exchange: no frame
    {1, R"({"args":{"access_token":"tok-1"},"cmd":"AUTHENTICATE","nonce":"<uuid>"})",
     R"({"cmd":"AUTHENTICATE","data":{"user":{"id":"9"}},"nonce":"x"})"},
    {1, R"({"args":{},"cmd":"GET_VOICE_SETTINGS","nonce":"<uuid>"})",
     R"({"cmd":"GET_VOICE_SETTINGS","data":{"deaf":false,"input":{"volume":100},"mute":true},"nonce":"x"})"},
    {1, R"({"args":{},"cmd":"SUBSCRIBE","evt":"VOICE_SETTINGS_UPDATE","nonce":"<uuid>"})",
     R"({"cmd":"SUBSCRIBE","data":{"evt":"VOICE_SETTINGS_UPDATE"},"nonce":"x"})"},
};
inline constexpr int kSetUpStages = 6;

// Plays Discord's side of the set-up up to `last_stage`, checking every frame the hub writes; the
// last stage is answered with `last_reply` (raw bytes) instead of the good reply.
inline void play_set_up(FakeDiscordPeer& peer, int last_stage = kSetUpStages - 1,
                        std::optional<std::string> last_reply = std::nullopt) {
    for (int stage = 0; stage <= last_stage; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const auto& step = kSetUpSteps[stage];
        if (step.hub_frame == nullptr) continue;
        const auto frame = peer.read_frame();
        ASSERT_TRUE(frame) << "the hub wrote no frame";
        EXPECT_EQ(frame->opcode, step.opcode);
        EXPECT_EQ(mask_nonce(frame->payload), step.hub_frame);
        if (stage == last_stage && last_reply) {
            peer.send_raw(*last_reply);
        } else {
            peer.send(1, step.good_reply);
        }
    }
}

}  // namespace qv::discord::testing
