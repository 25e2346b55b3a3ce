// Exchanging the authorization code that the Discord client hands out for an access token, at the
// OAuth2 token endpoint: one POST with a form body, through the hub's HTTP client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "discord/discord_settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace qv::discord {

// An endpoint that never answers must not hold the connection for ever.
inline constexpr std::chrono::milliseconds kTokenTimeLimit{std::chrono::seconds(30)};

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+", every
// other byte "%XX".
std::string form_encode(std::string_view value);

// Exactly client_id, client_secret, grant_type and code, in this order.
std::string token_request_body(const DiscordSettings& settings, std::string_view code);

// The answer's body read as JSON, whatever its status; a redirect is not followed (the secret goes to
// the configured endpoint and nowhere else). A request that cannot be sent or a body that cannot be
// read fails with the client's own text; a body that is not JSON with the reader's.
asio::awaitable<Result<json>> request_token(BlockingPool& pool, std::string url, std::string body,
                                            std::chrono::milliseconds time_limit = kTokenTimeLimit);

}  // namespace qv::discord
