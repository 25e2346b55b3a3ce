#include "server/phone_connection.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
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
    explicit Connection(PhoneSocket socket) : ws(std::move(socket)) {}
    PhoneSocket ws;
    beast::flat_buffer frame;
    bool reading = false;
    std::optional<error_code> read_done;  // the finished read's outcome, until the loop takes it
    // Emitted by the read's completion to end the loop's wait on the queue. The wait takes nothing
    // itself, so ending it loses no message.
    asio::cancellation_signal read_finished;
};

// The socket goes on every way out. No close frame of ours: the phone sees the connection drop. A read
// still pending then ends with an error and lets go of the connection.
class SocketCloser {
  public:
    explicit SocketCloser(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;
    ~SocketCloser() {
        error_code ignored;
        beast::get_lowest_layer(conn_->ws).socket().close(ignored);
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
    asio::awaitable<void> send(transport::ServerMsg msg) override {
        co_await send_ignoring_errors(ws_, std::move(msg));
    }
    asio::awaitable<void> send_text(transport::SharedText text) override {
        co_await send_text_ignoring_errors(ws_, std::move(text));
    }

  private:
    PhoneSocket& ws_;
};

// Anything before the hello is dropped unanswered; the socket's end or error ends the wait. A close
// frame ends it too: the WebSocket layer answers it and reports the end.
asio::awaitable<std::optional<client_msg::Hello>> wait_for_hello(PhoneSocket& ws) {
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await ws.async_read(buffer, use_nothrow);
        (void)size;
        if (ec) co_return std::nullopt;
        if (!ws.got_text()) continue;
        auto msg = transport::parse_client_msg(beast::buffers_to_string(buffer.data()));
        if (!msg) continue;
        if (auto* hello = std::get_if<client_msg::Hello>(&*msg)) co_return std::move(*hello);
    }
}

// The read is started outside the loop's wait and never cancelled (a cancelled WebSocket read leaves the
// stream unusable); its completion leaves its outcome in the connection and wakes the loop. Both run on
// the connection's strand, so the loop never misses the wake-up between its check and its wait.
void start_read(const std::shared_ptr<Connection>& conn, const asio::any_io_executor& executor) {
    conn->frame.clear();
    conn->reading = true;
    conn->ws.async_read(conn->frame, asio::bind_executor(executor, [conn](error_code ec, std::size_t) {
                            conn->read_done = ec;
                            conn->read_finished.emit(asio::cancellation_type::all);
                        }));
}

// Queued messages go out, frames come in, one at a time, until the queue or the socket ends. While a
// frame is handled neither is read, so the handler's direct replies come before anything it queued.
asio::awaitable<void> main_loop(std::shared_ptr<Connection> conn, App app,
                                transport::OutboxReceiver& outbox) {
    auto executor = co_await asio::this_coro::executor;
    SocketReplies replies(conn->ws);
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
            co_await outbox.wait(conn->read_finished.slot());
            continue;
        }
        const error_code read_ec = *conn->read_done;
        conn->read_done.reset();
        conn->reading = false;
        if (read_ec) co_return;  // close frame, end of the socket or a read error
        if (conn->ws.got_text())
            co_await handle_client_message(app, replies, beast::buffers_to_string(conn->frame.data()));
    }
}

asio::awaitable<void> run_connection(PhoneSocket socket, App app) {
    auto conn = std::make_shared<Connection>(std::move(socket));
    const SocketCloser closer(conn);
    PhoneSocket& ws = conn->ws;
    // The hub sends no pings and ends no connection for silence; the phone or the network does.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    beast::get_lowest_layer(ws).expires_never();
    ws.read_message_max(kHelloMessageMax);

    auto hello = co_await wait_for_hello(ws);
    if (!hello) co_return;
    SocketReplies replies(ws);
    pairing::PairingDeps pairing{app->pool, app->pairing_token, app->pending_pairings, app->connected_devices,
                                 app->app};
    auto device_id = co_await pairing::log_in_or_pair(std::move(pairing), replies, std::move(*hello));
    if (!device_id) co_return;
    ws.read_message_max(kPhoneMessageMax);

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

asio::awaitable<void> serve_phone_connection(PhoneSocket ws, std::shared_ptr<AppState> app) {
    // Replies are small and must not wait for the phone's delayed acknowledgement; every message goes
    // out as one frame, whatever its size (one write per message, not one per 4 KiB).
    error_code nodelay_ignored;  // a socket that refuses it still works, only slower
    beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::no_delay(true), nodelay_ignored);
    ws.auto_fragment(false);
    // Every step of the connection and every completion of its socket runs on one strand, so the
    // pending read and a write never touch the stream at the same time.
    auto strand = asio::make_strand(ws.get_executor());
    try {
        co_await asio::co_spawn(strand, run_connection(std::move(ws), std::move(app)), asio::use_awaitable);
    } catch (...) {
        log_escaped(texts::phone_connection_failed, std::current_exception());
    }
}

}  // namespace qv::server
