// The OBS Studio WebSocket client (protocol version 5): one short-lived connection per command.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "obs/settings.hpp"
#include "util/result.hpp"

namespace qv::obs {

namespace asio = boost::asio;

struct ObsLimits {
    // TCP connect and WebSocket opening handshake together.
    std::chrono::steady_clock::duration connect = std::chrono::seconds(5);
    // Each read, from its own start.
    std::chrono::steady_clock::duration read = std::chrono::seconds(5);
    // How long the final close may take. The close frame is sent at once; this only bounds the wait
    // for OBS's answering close, which the outcome never depends on.
    std::chrono::steady_clock::duration close = std::chrono::seconds(1);
};

// Connects, identifies (answering the server's challenge when it sends one), sends the command's one
// request, reads its response and closes. Success exactly when OBS reports the request succeeded; every
// failure is one Spanish text. Nothing survives the call; no event subscriptions.
asio::awaitable<Outcome> run_obs_command(ObsSettings settings, ObsLimits limits = {});

// OBS's authentication string: base64(sha256(base64(sha256(password + salt)) + challenge)).
std::string obs_auth_response(std::string_view password, std::string_view salt, std::string_view challenge);

}  // namespace qv::obs
