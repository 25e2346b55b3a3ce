#include "server/phone_connection.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "pairing/phone_login.hpp"
#include "platform/event_sink.hpp"
#include "server/dispatch.hpp"
#include "server/ws_helpers.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"
#include "transport/events.hpp"
#include "util/detached_task.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace client_msg = transport::client_msg;
namespace server_msg = transport::server_msg;
using boost::system::error_code;
using App = std::shared_ptr<AppState>;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// A buffer this large is kept for the next message; a larger one is given back after its message.
constexpr std::size_t kFrameKeptBytes = 64 * 1024;

platform::EventSink& desktop_events(AppState& app) {
    static platform::NullEventSink nobody;  // a run without desktop pages
    return app.app ? *app.app : nobody;
}

// For writes whose failure changes nothing (everything but the queue's): the next read notices the
// broken socket.
asio::awaitable<void> send_ignoring_errors(PhoneSocket& ws, transport::ServerMsg msg) {
    (void)co_await send_server_msg(ws, msg);
}
asio::awaitable<void> send_text_ignoring_errors(PhoneSocket& ws, transport::SharedText text) {
    (void)co_await send_text_frame(ws, *text);  // `text` keeps the bytes alive until written
}

// What the socket's pending read uses. The read's completion holds it, so it stays alive until the read
// has ended, whatever the connection's coroutine does meanwhile.
struct Connection {
    Connection(PhoneSocket socket, PreLoginPass entry, const asio::any_io_executor& executor)
        : ws(std::move(socket)),
          pass(std::move(entry)),
          hello_clock(executor),
          message_clock(executor),
          wake(executor, std::chrono::steady_clock::time_point::max()) {}
    PhoneSocket ws;
    // Never grows past the largest message, so a message is held once, not in a buffer twice its size.
    beast::flat_buffer frame{kPhoneMessageMax};
    bool reading = false;
    std::optional<error_code> read_done;  // the finished read's outcome, until the loop takes it
    // The main loop's queue while the loop runs: the read's completion ends the loop's wait on it. The
    // wait takes nothing itself, so ending it loses no message.
    transport::OutboxReceiver* outbox = nullptr;

    // Until the phone has logged in or been paired; its limits apply while it is here.
    std::optional<PreLoginPass> pass;
    bool hello_heard = false;
    asio::steady_timer hello_clock;
    // Runs while a message begun before login is still arriving. Counting messages lets a clock that
    // fired just as its message ended tell that it is too late to matter.
    asio::steady_timer message_clock;
    std::uint64_t messages_read = 0;
    // Never expires: the read's completion cancels it to wake whoever waits for the read before login.
    asio::steady_timer wake;
    std::deque<std::string> early_messages;  // read while a pairing waited, for the main loop
};

void close_socket(Connection& conn) {
    error_code ignored;
    beast::get_lowest_layer(conn.ws).close(ignored);
}

// The socket goes on every way out. No close frame of ours: the phone sees the connection drop. A read
// still pending then ends with an error and lets go of the connection.
class SocketCloser {
  public:
    explicit SocketCloser(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;
    ~SocketCloser() {
        close_socket(*conn_);
        conn_->hello_clock.cancel();
        conn_->message_clock.cancel();
    }

  private:
    std::shared_ptr<Connection> conn_;
};

// The phone's place among the connected phones, from registration to the connection's end.
class Registration {
  public:
    Registration(App app, std::string device_id) : app_(std::move(app)), device_id_(std::move(device_id)) {
        auto [sender, receiver] = transport::make_outbox();
        receiver_.emplace(std::move(receiver));
        // An older connection of this device loses its entry here; its queue closes when this returned
        // copy goes, and it ends on its own once it has sent what was queued.
        auto older = app_->connected_devices->insert(device_id_, std::move(sender));
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    // A newer connection of the same device keeps the entry it has taken. The queue closes after the
    // event, discarding what is still in it.
    ~Registration() {
        app_->connected_devices->remove(device_id_, *receiver_);
        transport::emit_devices_changed(desktop_events(*app_));
    }

    transport::OutboxReceiver& outbox() { return *receiver_; }

  private:
    App app_;
    std::string device_id_;
    std::optional<transport::OutboxReceiver> receiver_;
};

class SocketReplies final : public PhoneReplies {
  public:
    explicit SocketReplies(PhoneSocket& ws) : ws_(ws) {}
    // Straight to the socket, without a coroutine per layer: a press's answer goes this way.
    asio::awaitable<void> send(transport::ServerMsg msg) override {
        const std::string text = transport::serialize_server_msg(msg);
        (void)co_await send_text_frame(ws_, text);
    }
    asio::awaitable<void> send_text(transport::SharedText text) override {
        co_await send_text_ignoring_errors(ws_, std::move(text));
    }

  private:
    PhoneSocket& ws_;
};

void finish_read(const std::shared_ptr<Connection>& conn, error_code ec) {
    conn->read_done = ec;
    conn->wake.cancel();
    // The main loop goes on with the message inside this call, on this thread: a hand-off through the
    // executor's queue would cost a turn of the event loop (and a poll of the sockets) on every message.
    if (conn->outbox) conn->outbox->wake_here();
}

// Before login the clock runs from a message's first part to its last, so that a peer cannot hold the
// hub's memory with a message it never finishes. A phone that logs in meanwhile is let be.
void start_message_clock(const std::shared_ptr<Connection>& conn, const asio::any_io_executor& executor) {
    if (!conn->pass) return;
    const auto message = conn->messages_read;
    conn->message_clock.expires_after(conn->pass->limits().message);
    conn->message_clock.async_wait(asio::bind_executor(executor, [conn, message](error_code ec) {
        if (ec || message != conn->messages_read || !conn->pass) return;
        conn->pass->note_message_late();
        close_socket(*conn);
    }));
}

void read_pre_login_part(const std::shared_ptr<Connection>& conn, const asio::any_io_executor& executor,
                         bool begun) {
    conn->ws.async_read_some(
        conn->frame, 0, asio::bind_executor(executor, [conn, executor, begun](error_code ec, std::size_t) {
            if (!ec && !conn->ws.is_message_done()) {
                if (!begun) start_message_clock(conn, executor);
                read_pre_login_part(conn, executor, true);
                return;
            }
            ++conn->messages_read;
            conn->message_clock.cancel();
            if (ec == websocket::error::message_too_big && conn->pass) conn->pass->note_message_too_large();
            finish_read(conn, ec);
        }));
}

// The read is started outside the loop's wait and never cancelled (a cancelled WebSocket read leaves the
// stream unusable); its completion leaves its outcome in the connection and wakes the loop. Both run on
// the connection's executor, one at a time, so the loop never misses the wake-up between its check and
// its wait. Before login a message is read part by part, so that its clock can start with its first part.
void start_read(const std::shared_ptr<Connection>& conn, const asio::any_io_executor& executor) {
    conn->frame.clear();
    conn->reading = true;
    if (conn->pass) {
        read_pre_login_part(conn, executor, false);
        return;
    }
    conn->ws.async_read(conn->frame, asio::bind_executor(executor, [conn](error_code ec, std::size_t) {
                            finish_read(conn, ec);
                        }));
}

// The outcome of the next read, starting one if none runs. Only for the way in: nothing else may wait on
// the connection meanwhile.
asio::awaitable<error_code> next_read(std::shared_ptr<Connection> conn) {
    auto executor = co_await asio::this_coro::executor;
    if (!conn->reading) start_read(conn, executor);
    while (!conn->read_done) {
        auto [woken] = co_await conn->wake.async_wait(use_nothrow);
        (void)woken;
    }
    const error_code ec = *conn->read_done;
    conn->read_done.reset();
    conn->reading = false;
    co_return ec;
}

// Anything before the hello is dropped unanswered; the socket's end or error ends the wait. A close
// frame ends it too: the WebSocket layer answers it and reports the end. So does the hello clock, which
// closes the socket.
asio::awaitable<std::optional<client_msg::Hello>> wait_for_hello(std::shared_ptr<Connection> conn) {
    for (;;) {
        if (co_await next_read(conn)) co_return std::nullopt;
        if (!conn->ws.got_text()) continue;
        auto msg = transport::parse_client_msg(beast::buffers_to_string(conn->frame.data()));
        if (!msg) continue;
        if (auto* hello = std::get_if<client_msg::Hello>(&*msg)) co_return std::move(*hello);
    }
}

void start_hello_clock(const std::shared_ptr<Connection>& conn, const asio::any_io_executor& executor) {
    conn->hello_clock.expires_after(conn->pass->limits().hello);
    conn->hello_clock.async_wait(asio::bind_executor(executor, [conn](error_code ec) {
        if (ec || conn->hello_heard) return;
        if (conn->pass) conn->pass->note_hello_late();
        close_socket(*conn);
    }));
}

// While a pairing waits, the socket is read only to notice the phone hanging up; text messages that
// come meanwhile are kept for the main loop, as many as it may keep.
class SocketWatch final : public pairing::HangUpWatch {
  public:
    explicit SocketWatch(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

    asio::awaitable<void> hung_up() override {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            if (!conn_->reading && conn_->early_messages.size() < kEarlyMessagesMax)
                start_read(conn_, executor);
            if (!conn_->read_done) {
                auto [woken] = co_await conn_->wake.async_wait(use_nothrow);
                (void)woken;
                // Woken without a finished read: the desktop answered and this wait was cancelled.
                if (!conn_->read_done) co_return;
                continue;
            }
            // An ended read is left for the main loop, should the answer have come in the same moment.
            if (*conn_->read_done) co_return;
            if (conn_->ws.got_text())
                conn_->early_messages.push_back(beast::buffers_to_string(conn_->frame.data()));
            conn_->read_done.reset();
            conn_->reading = false;
        }
    }

  private:
    std::shared_ptr<Connection> conn_;
};

// Queued messages go out, frames come in, one at a time, until the queue or the socket ends. While a
// frame is handled neither is read, so the handler's direct replies come before anything it queued.
asio::awaitable<void> main_loop(std::shared_ptr<Connection> conn, App app,
                                transport::OutboxReceiver& outbox) {
    auto executor = co_await asio::this_coro::executor;
    SocketReplies replies(conn->ws);
    struct OutboxLink {
        Connection& conn;
        ~OutboxLink() { conn.outbox = nullptr; }
    };
    conn->outbox = &outbox;
    const OutboxLink link{*conn};
    while (!conn->early_messages.empty()) {
        std::string text = std::move(conn->early_messages.front());
        conn->early_messages.pop_front();
        co_await handle_client_message(app, replies, std::move(text));
    }
    for (;;) {
        if (!conn->reading) start_read(conn, executor);
        if (!conn->read_done) {
            auto queued = outbox.poll();
            if (queued.ended) co_return;  // a newer connection of this device took the entry; drained
            if (queued.msg) {
                // The queue's text is shared with every other phone's queue and never changes: it
                // is written as it is, and `queued` keeps it alive until then.
                if (co_await send_text_frame(conn->ws, **queued.msg)) co_return;
                continue;
            }
            co_await outbox.wait();
            continue;
        }
        const error_code read_ec = *conn->read_done;
        conn->read_done.reset();
        conn->reading = false;
        if (read_ec) co_return;  // close frame, end of the socket or a read error
        const bool is_text = conn->ws.got_text();
        std::string text = is_text ? beast::buffers_to_string(conn->frame.data()) : std::string();
        // A large message's buffer goes before the message is handled, not when the connection ends:
        // each phone holds at most the one message it is being served for, and the next is not read
        // until this one has been handled.
        if (conn->frame.capacity() > kFrameKeptBytes) conn->frame = beast::flat_buffer{kPhoneMessageMax};
        if (is_text) co_await handle_client_message(app, replies, std::move(text));
    }
}

asio::awaitable<void> run_connection(PhoneSocket socket, App app, PreLoginPass pass) {
    auto executor = co_await asio::this_coro::executor;
    auto conn = std::make_shared<Connection>(std::move(socket), std::move(pass), executor);
    const SocketCloser closer(conn);
    // Until the phone is in, a newcomer may take its place (see the pre-login gate).
    conn->pass->on_taken([executor, weak = std::weak_ptr<Connection>(conn)] {
        asio::post(executor, [weak] {
            if (const auto conn = weak.lock()) close_socket(*conn);
        });
    });
    PhoneSocket& ws = conn->ws;
    // The hub sends no pings and ends no connection for silence; the phone or the network does. Before
    // login, though, a closing (the hub's own, after a message over the limit) waits only so long for a
    // peer that keeps sending.
    ws.set_option(
        websocket::stream_base::timeout{conn->pass->limits().message, websocket::stream_base::none(), false});
    ws.read_message_max(conn->pass->limits().message_max);
    start_hello_clock(conn, executor);

    auto hello = co_await wait_for_hello(conn);
    if (!hello) co_return;
    conn->hello_heard = true;
    conn->hello_clock.cancel();
    SocketReplies replies(ws);
    SocketWatch watch(conn);
    pairing::PairingDeps pairing{app->pool, app->pairing_token, app->pending_pairings, app->connected_devices,
                                 app->app};
    auto device_id = co_await pairing::log_in_or_pair(std::move(pairing), replies, watch, std::move(*hello));
    if (!device_id) co_return;
    // Logged in: none of the limits for strangers applies any more.
    conn->pass.reset();
    conn->message_clock.cancel();
    ws.read_message_max(kPhoneMessageMax);
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});

    // Messages broadcast from here on wait in the queue and reach the phone after `states`.
    Registration registration(app, *device_id);
    co_await pairing::mark_device_seen(app->pool, *device_id);
    transport::emit_devices_changed(desktop_events(*app));
    const auto held = co_await app->content->current(app->pool);
    co_await send_text_ignoring_errors(ws, held->message());
    transport::ServerMsg states =
        server_msg::States{monitors::state_snapshot(*app->monitor_targets, *app->monitor_state)};
    co_await send_ignoring_errors(ws, std::move(states));

    co_await main_loop(conn, app, registration.outbox());
}

}  // namespace

asio::awaitable<void> serve_phone_connection(PhoneSocket ws, std::shared_ptr<AppState> app,
                                             PreLoginPass pass) {
    // Replies are small and must not wait for the phone's delayed acknowledgement; every message goes
    // out as one frame, whatever its size (one write per message, not one per 4 KiB).
    error_code nodelay_ignored;  // a socket that refuses it still works, only slower
    beast::get_lowest_layer(ws).set_option(asio::ip::tcp::no_delay(true), nodelay_ignored);
    ws.auto_fragment(false);
    try {
        co_await run_connection(std::move(ws), std::move(app), std::move(pass));
    } catch (...) {
        log_escaped(texts::phone_connection_failed, std::current_exception());
    }
}

}  // namespace qv::server
