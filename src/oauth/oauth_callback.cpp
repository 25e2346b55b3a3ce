/*
 * Takes a browser request from its raw method and target to a fixed answer, passing any
 * authorization code to the waiting sign-in on the way. Routing splits path from query, the
 * handler decodes code and state from that query, and the slot lets one matching callback through.
 * The expected state is read from the sign-in address with the same decoder, so both sides compare
 * decoded text.
 */
#include "oauth/oauth_callback.hpp"

namespace qv::oauth {
namespace {

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '+') {
            out += ' ';
        } else if (ch == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a literal plus; skipping both digits keeps it from
            // being decoded again as a blank.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> form_value(std::string_view form, std::string_view key) {
    std::optional<std::string> found;
    while (!form.empty()) {
        const auto end = form.find('&');
        const auto pair = form.substr(0, end);
        form = end == std::string_view::npos ? std::string_view() : form.substr(end + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const auto name = form_decode(pair.substr(0, equals));
        if (name != key) continue;
        // A key without "=" yields an empty string, which callers can tell from an absent key.
        found = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    }
    return found;
}

std::optional<std::string> state_of_address(std::string_view url) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    auto query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    return form_value(query, "state");
}

bool OauthCodeSlot::deliver(const std::string& code, const std::optional<std::string>& state) {
    // A mismatch leaves the sender in place, so the genuine callback can still deliver later.
    if (expected_state_ && state != expected_state_) return false;
    std::lock_guard lock(mutex_);
    if (!sender_) return false;
    auto sender = std::move(*sender_);
    // Moving from the sender leaves the optional engaged; without the reset a second callback
    // would also be accepted.
    sender_.reset();
    sender.send(code);  // a receiver that has gone away is no concern of the browser's
    return true;
}

OauthAnswer handle_oauth_callback(OauthCodeSlot& slot, std::string_view query) {
    if (const auto code = form_value(query, "code")) slot.deliver(*code, form_value(query, "state"));
    return OauthAnswer{200, kOauthAnswerType, kOauthAnswerPage};
}

OauthAnswer route_oauth_request(OauthCodeSlot& slot, std::string_view method, std::string_view target) {
    const auto question = target.find('?');
    const auto path = target.substr(0, question);
    const auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // The path is checked first, so a POST elsewhere gets 404, not 405.
    if (path != kCallbackPath) return OauthAnswer{404, {}, {}};
    if (method != "GET") return OauthAnswer{405, {}, {}, true};
    return handle_oauth_callback(slot, query);
}

}  // namespace qv::oauth
