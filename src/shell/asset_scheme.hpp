// Our pages' own address space, quorvane://localhost/, answered from the web files compiled into the
// program. Only pages from here may talk to the native side.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qv::shell {

inline constexpr std::string_view kScheme = "quorvane";
inline constexpr std::string_view kOwnOrigin = "quorvane://localhost";
inline constexpr std::string_view kOwnPrefix = "quorvane://localhost/";

// The bytes of the file at `path` ("/" + the file's path, e.g. "/dashboard.html"), or why there are none.
// Called on the UI thread for every request of a page.
using AssetLookup = std::function<Result<std::string>(std::string_view path)>;

// True for an address inside our own origin: exactly "quorvane://localhost/" and below.
bool is_own_page(std::string_view url);

// Address of one of our pages, e.g. "dashboard.html" → "quorvane://localhost/dashboard.html".
std::string own_page_url(std::string_view page);

// The path of an address of our origin, %XX escapes decoded; fails for any other address and for a
// path that decodes to a NUL byte.
Result<std::string> own_page_path(std::string_view url);

// Content type for a file by its extension; text types carry charset=utf-8.
std::string mime_type_for(std::string_view path);

// Registers the scheme on the web views' shared context. Once per process, before the first web view:
// later views share the registration, and it does not depend on any one view staying alive.
void register_asset_scheme(AssetLookup lookup);

}  // namespace qv::shell
