// The desktop command oauth_loopback: a short-lived HTTP listener on 127.0.0.1 that receives the
// browser's redirect at the end of an OAuth sign-in and hands the authorization code to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/process_launcher.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace qv::oauth {

// The longest wait for the code, counted from asking the browser to open.
inline constexpr std::chrono::milliseconds OAUTH_TIMEOUT{300'000};
// After the code (or the end of the wait), open browser connections get this long to finish before
// the listener closes them: browsers keep idle and speculative connections open indefinitely.
inline constexpr std::chrono::milliseconds kOauthShutdownLimit{2'000};

struct OauthLoopbackOptions {
    std::chrono::milliseconds timeout = OAUTH_TIMEOUT;
    std::chrono::milliseconds shutdown_limit = kOauthShutdownLimit;
};

// Binds 127.0.0.1:`port`, opens `url` with the desktop's default handler (a blocking job) and waits
// for GET /callback?code=…; resolves with the code. The code is never logged.
asio::awaitable<Result<std::string>> oauth_loopback(std::string url, std::uint16_t port,
                                                    platform::ProcessLauncher& launcher,
                                                    BlockingPool& blocking,
                                                    OauthLoopbackOptions options = {});

}  // namespace qv::oauth
