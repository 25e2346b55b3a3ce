// The hub's one listening server: plain HTTP on port 1430 of every local IPv4 interface, for the phone
// protocol (/ws), the web front end, workflow callbacks and a liveness probe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "server/assets.hpp"
#include "server/http_answer.hpp"
#include "server/n8n.hpp"
#include "server/pre_login_gate.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace qv::server {

namespace asio = boost::asio;

// Also part of the hub's base URL and of its mDNS record.
inline constexpr std::uint16_t SERVER_PORT = 1430;

using LineSink = std::function<void(std::string_view)>;

class AccountProxy;  // server/account_proxy.hpp

struct ServerOptions {
    std::string host = "0.0.0.0";  // a numeric IPv4 or IPv6 address; never looked up by name
    std::uint16_t port = SERVER_PORT;
    AssetTable assets = WEB_ASSETS;
    N8nOptions n8n;
    // The count of connections that have not logged in, with its limits; when empty, one with the
    // standard limits that writes its lines to `err`.
    std::shared_ptr<PreLoginGate> pre_login;
    // Where a phone's connection runs once upgraded: single-thread executors (the run time's phone
    // threads), taken in turn. Empty: it stays on the strand of the HTTP connection it came from.
    std::vector<asio::any_io_executor> phones;
    // The local account service's routes, carried to it; none when the pages use a hosted account.
    std::shared_ptr<AccountProxy> account;
    // Called with the port actually bound, before the first connection is accepted (tests bind port 0).
    std::function<void(std::uint16_t)> on_listening;
    LineSink out = log::out_line;
    LineSink err = log::err_line;
};

// The carrier of the local account service's routes on the default port, with the standard limits.
std::shared_ptr<AccountProxy> local_account_proxy(LineSink err);

// 200 {"service":"velmoran","status":"ok"} as application/json.
HttpAnswer health();

// Binds, prints the listening line and serves for ever; returns only with the error that ended it.
asio::awaitable<Outcome> run_server(std::shared_ptr<AppState> app, ServerOptions options = {});

// The server as a task of its own: when the server cannot start or stops, the error line is printed and
// the task ends, while the rest of the hub goes on without it. Never retried.
asio::awaitable<void> server_task(std::shared_ptr<AppState> app, ServerOptions options = {});

}  // namespace qv::server
