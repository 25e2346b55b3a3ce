// The live-state store wired as the hub wires it, with one phone and a desktop sink that write into one
// log, so that tests see what left the hub and in which order: "phone <message>" for each message a
// phone received, "event <name> <payload>" for each desktop event.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "platform/event_sink.hpp"
#include "platform/fake/clock.hpp"
#include "support/phone_text.hpp"
#include "transport/connected_devices.hpp"

namespace qv::monitors::testing {

// The desktop side. Each event is put into the phone's queue as a marker right when it is emitted, so
// the phone's queue shows the true order of both roads. It also proves that the emitter holds neither
// the state lock nor the targets lock: another thread must be able to take both at that moment.
class CheckingSink final : public platform::EventSink {
  public:
    CheckingSink(transport::ConnectedDevices& devices, std::shared_ptr<MonitorState> state,
                 std::shared_ptr<MonitorTargets> targets)
        : devices_(devices), state_(std::move(state)), targets_(std::move(targets)) {}

    bool fail_emits = false;  // emits then report failure, which callers must ignore

    Outcome emit(const std::string& event, const std::string& json_payload) override {
        // The bound turns a lock held by the emitter into a failure instead of a hung test.
        auto probed = std::make_shared<std::promise<void>>();
        auto done = probed->get_future();
        std::thread([probed, state = state_, targets = targets_] {
            (void)state->run_states();
            (void)targets->merged();
            probed->set_value();
        }).detach();
        EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a lock is held while " << event << " is emitted";
        transport::broadcast(devices_, transport::server_msg::Error{"event " + event + " " + json_payload});
        if (fail_emits) return fail("sin ventana");
        return success();
    }

  private:
    transport::ConnectedDevices& devices_;
    std::shared_ptr<MonitorState> state_;
    std::shared_ptr<MonitorTargets> targets_;
};

class LiveStateHarness {
  public:
    LiveStateHarness() { connect_phone(); }

    platform::FakeClock clock;
    std::shared_ptr<MonitorState> state = std::make_shared<MonitorState>(clock);
    std::shared_ptr<MonitorTargets> targets = std::make_shared<MonitorTargets>();
    std::shared_ptr<transport::ConnectedDevices> devices = transport::new_connected_devices();
    std::shared_ptr<CheckingSink> sink = std::make_shared<CheckingSink>(*devices, state, targets);

    // Everything that left since the last call, in order.
    std::vector<std::string> take_log() {
        EXPECT_TRUE(devices->remove("phone", *phone_));  // the queue ends once drained
        std::vector<std::string> log;
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                while (auto msg = co_await phone_->next()) {
                    if (const auto marker = test_support::error_text(**msg)) {
                        log.push_back(*marker);
                    } else {
                        log.push_back("phone " + **msg);
                    }
                }
            },
            asio::detached);
        io.run();
        connect_phone();
        return log;
    }

  private:
    void connect_phone() {
        auto [sender, receiver] = transport::make_outbox();
        devices->insert("phone", std::move(sender));
        phone_ = std::make_unique<transport::OutboxReceiver>(std::move(receiver));
    }

    std::unique_ptr<transport::OutboxReceiver> phone_;
};

// The two lines one change leaves, phones first.
inline std::vector<std::string> change_lines(const std::string& key, const std::string& value) {
    return {"phone {\"type\":\"state_changed\",\"key\":\"" + key + "\",\"value\":\"" + value + "\"}",
            "event state-changed {\"key\":\"" + key + "\",\"value\":\"" + value + "\"}"};
}

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace qv::monitors::testing
