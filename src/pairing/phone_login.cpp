#include "pairing/phone_login.hpp"

#include <openssl/crypto.h>

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "pairing/device.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/event_sink.hpp"
#include "transport/events.hpp"
#include "util/ids.hpp"
#include "util/line_throttle.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::pairing {
namespace {

namespace server_msg = transport::server_msg;

// The phone's token is stored hashed: ?1 is the hash of what the phone sent.
constexpr const char* kLoginSql =
    "SELECT id, name, token, trusted, created_at, last_seen_at FROM devices WHERE token = ?1 AND trusted = 1";
constexpr const char* kPairSql = "INSERT INTO devices (id, name, token, trusted) VALUES (?1, ?2, ?3, 1)";
constexpr const char* kSeenSql = "UPDATE devices SET last_seen_at = datetime('now') WHERE id = ?1";

platform::EventSink& desktop_events(const PairingDeps& deps) {
    static platform::NullEventSink nobody;  // a run without desktop pages
    return deps.events ? *deps.events : nobody;
}

// Same length, then every byte, in a time that does not depend on where they differ.
bool is_pairing_token(const std::string& given, const std::string& expected) {
    return !expected.empty() && given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A trusted device with this token, greeted with its stored name. Any failure to find one (no row, the
// database, an unreadable row) is not the phone's to hear: it may still pair.
asio::awaitable<std::optional<std::string>> log_in(PairingDeps& deps, transport::PhoneReplies& phone,
                                                   const std::string& token) {
    db::Params params = {ids::sha256_hex(token)};
    auto row = co_await deps.pool.fetch_optional(kLoginSql, std::move(params));
    if (!row || !*row) co_return std::nullopt;
    auto device = device_from_row(**row);
    if (!device) co_return std::nullopt;
    transport::ServerMsg welcome = server_msg::Welcome{device->id, device->name};
    co_await phone.send(std::move(welcome));
    co_return std::move(device->id);
}

enum class Decision { approved, refused, list_full, hung_up };

// Asks the desktop user and waits, however long it takes, or until the phone hangs up.
asio::awaitable<Decision> ask_desktop(PairingDeps& deps, transport::PhoneReplies& phone, HangUpWatch& watch,
                                      const std::string& device_name) {
    using namespace asio::experimental::awaitable_operators;
    const std::string request_id = ids::new_id_text();
    auto executor = co_await asio::this_coro::executor;
    auto channel = make_decision_channel(executor);
    PendingPairing entry{device_name, std::move(channel.first)};
    if (!deps.pending->insert(request_id, std::move(entry))) {
        static LineThrottle lines(log::err_line);
        lines.write("pending full", texts::pending_pairings_full(deps.pending->capacity()));
        co_return Decision::list_full;
    }
    transport::emit_device_pending(desktop_events(deps), device_name, request_id);
    transport::ServerMsg pending = server_msg::Pending{};
    co_await phone.send(std::move(pending));

    // What the phone sends meanwhile waits for the connection's main loop; only its hanging up counts.
    auto first = co_await (wait_for_decision(std::move(channel.second)) || watch.hung_up());
    if (first.index() == 1) {
        // Unless the desktop took the request in the same moment, the list the desktop shows changes.
        if (deps.pending->remove(request_id)) transport::emit_devices_changed(desktop_events(deps));
        co_return Decision::hung_up;
    }
    deps.pending->remove(request_id);  // normally gone already with the answer
    co_return std::get<0>(first) ? Decision::approved : Decision::refused;
}

// An approved phone is stored with a fresh id and token and gets both; returns the id. Nothing when it
// could not be stored: the phone has been told, and the connection ends.
asio::awaitable<std::optional<std::string>> store_device(PairingDeps& deps, transport::PhoneReplies& phone,
                                                         const std::string& device_name) {
    std::string device_id = ids::new_id_text();
    const std::string token = ids::new_device_token();
    // Only the token's hash is kept: the plain token goes to the phone and nowhere else.
    db::Params params = {device_id, device_name, ids::sha256_hex(token)};
    const auto stored = co_await deps.pool.execute(kPairSql, std::move(params));
    transport::ServerMsg reply = server_msg::Error{texts::device_store_failed()};
    if (stored) reply = server_msg::Approved{device_id, token};
    co_await phone.send(std::move(reply));
    if (!stored) co_return std::nullopt;
    transport::emit_devices_changed(desktop_events(deps));
    co_return device_id;
}

}  // namespace

asio::awaitable<std::optional<std::string>> log_in_or_pair(PairingDeps deps, transport::PhoneReplies& phone,
                                                           HangUpWatch& watch,
                                                           transport::client_msg::Hello hello) {
    if (hello.device_token) {
        auto device_id = co_await log_in(deps, phone, *hello.device_token);
        if (device_id) co_return device_id;
    }
    if (!hello.pairing_token || !is_pairing_token(*hello.pairing_token, deps.pairing_token)) {
        transport::ServerMsg rejected = server_msg::Rejected{texts::pairing_token_invalid()};
        co_await phone.send(std::move(rejected));
        co_return std::nullopt;
    }
    const std::string device_name = limit_device_name(hello.device_name);
    const Decision decision = co_await ask_desktop(deps, phone, watch, device_name);
    if (decision == Decision::hung_up) co_return std::nullopt;
    // A full list is answered as the desktop's refusal: the phone may ask again once there is room.
    if (decision != Decision::approved) {
        transport::ServerMsg rejected = server_msg::Rejected{texts::pairing_refused_on_desktop()};
        co_await phone.send(std::move(rejected));
        co_return std::nullopt;
    }
    co_return co_await store_device(deps, phone, device_name);
}

asio::awaitable<void> mark_device_seen(db::DbPool pool, std::string device_id) {
    db::Params params = {std::move(device_id)};
    (void)co_await pool.execute(kSeenSql, std::move(params));
}

}  // namespace qv::pairing
