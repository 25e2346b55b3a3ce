// The browser's side of the sign-in: the one route of the loopback listener (GET /callback), the code
// slot it hands the authorization code through, and the fixed page the browser is shown.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/one_shot.hpp"

namespace qv::oauth {

// Sent for every request on the route, with or without a code. The tick is drawn, not a character: the
// browser may have no font with an emoji in it.
inline constexpr std::string_view kOauthAnswerPage =
    "<!doctype html><meta charset=utf-8><title>Quorvane</title><body style=\"font-family:system-ui;"
    "background:#0b1220;color:#e5e7eb;display:flex;height:100vh;align-items:center;justify-content:center;"
    "margin:0\"><div style=\"text-align:center\"><h2><svg width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" "
    "fill=\"none\" stroke=\"#10b981\" stroke-width=\"3\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
    "aria-hidden=\"true\" style=\"vertical-align:-3px;margin-right:6px\"><path d=\"M20 6 9 17l-5-5\"/></svg>"
    "Sesi\xC3\xB3n iniciada</h2><p>Ya puedes volver a Quorvane. Puedes cerrar esta pesta\xC3\xB1"
    "a.</p></div></body>";
inline constexpr std::string_view kOauthAnswerType = "text/html; charset=utf-8";
inline constexpr std::string_view kCallbackPath = "/callback";

// The value of `key` in an application/x-www-form-urlencoded text ("+" is a blank, %XX a byte; a "%"
// not followed by two hex digits stays as it is); the last one when the key repeats.
std::optional<std::string> form_value(std::string_view form, std::string_view key);

// The `state` of a sign-in address's query, when it has one.
std::optional<std::string> state_of_address(std::string_view url);

// Holds the sending end of the code channel until the first accepted callback takes it.
class OauthCodeSlot {
  public:
    // With `expected_state`, only a callback carrying that same state may deliver a code: another
    // program on this machine that guesses the port cannot slip its own code in.
    OauthCodeSlot(net::OneShotSender<std::string> sender, std::optional<std::string> expected_state)
        : sender_(std::move(sender)), expected_state_(std::move(expected_state)) {}

    // Hands `code` over when the slot still holds the sender and the state matches; false otherwise.
    bool deliver(const std::string& code, const std::optional<std::string>& state);

  private:
    std::mutex mutex_;
    std::optional<net::OneShotSender<std::string>> sender_;
    std::optional<std::string> expected_state_;
};

struct OauthAnswer {
    unsigned status = 200;
    std::string_view content_type;  // empty: no body
    std::string_view body;
    bool allow_get = false;  // the Allow header of a 405
};

// The handler of GET /callback: reads `code` (and `state`) from the query and answers the page.
OauthAnswer handle_oauth_callback(OauthCodeSlot& slot, std::string_view query);

// Routes one request: GET /callback to the handler, other methods there 405, other paths 404.
OauthAnswer route_oauth_request(OauthCodeSlot& slot, std::string_view method, std::string_view target);

}  // namespace qv::oauth
