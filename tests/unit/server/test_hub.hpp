// The shared state of a hub for server tests: a temporary database, the shared HTTP client, the map of
// waiting executions, and one connected phone whose queue the test reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http_client.hpp"
#include "support/hub.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"
#include "webhook/pending_execs.hpp"

namespace qv::test_support {

class TestHub {
  public:
    // Only to keep a broken test from hanging; nothing is timed against it.
    static constexpr std::chrono::seconds kHangGuard{20};

    TestHub() {
        app_ = make_test_hub(db.open(), db.runtime().blocking());
        app_->http = std::make_shared<net::HttpClient>(db.runtime().blocking());
        app_->pending_execs = std::make_shared<webhook::PendingExecs>();
        auto [sender, receiver] = transport::make_outbox();
        app_->connected_devices->insert("phone", std::move(sender));
        phone_.emplace(std::move(receiver));
    }

    const std::shared_ptr<AppState>& app() const { return app_; }
    Runtime& runtime() { return db.runtime(); }

    // The phone's next message as its JSON text; nothing when none came (a failed test, not a hang).
    std::optional<std::string> next_phone_message() { return db.run(read_one()); }

    // Everything queued for the phone, once nothing more can come.
    std::vector<std::string> phone_received() {
        EXPECT_TRUE(app_->connected_devices->remove("phone", *phone_));
        return db.run(read_rest());
    }

    TempDatabase db;

  private:
    asio::awaitable<std::optional<std::string>> read_one() {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer guard(co_await asio::this_coro::executor, kHangGuard);
        auto first = co_await (phone_->next() || guard.async_wait(asio::use_awaitable));
        if (first.index() != 0) co_return std::nullopt;
        auto msg = std::get<0>(std::move(first));
        if (!msg) co_return std::nullopt;
        co_return **msg;
    }

    asio::awaitable<std::vector<std::string>> read_rest() {
        std::vector<std::string> seen;
        while (auto msg = co_await phone_->next()) seen.push_back(**msg);
        co_return seen;
    }

    std::shared_ptr<AppState> app_;
    std::optional<transport::OutboxReceiver> phone_;
};

}  // namespace qv::test_support
