/*
 * Serves the pages' own scheme to WebKit and converts between page names, addresses and paths. A
 * request passes through own_page_path to the registered AssetLookup, and the bytes go back with a
 * type chosen by mime_type_for. Failures of either step end as a network error carrying their
 * text. The lookup lives on the heap and is owned by the registration, so it outlasts
 * register_asset_scheme.
 */
#include "shell/asset_scheme.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <utility>

#include "util/ascii_case.hpp"

namespace qv::shell {
namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit, which own_page_path uses to
// recognise a malformed escape.
int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

void answer_request(WebKitURISchemeRequest* request, const AssetLookup& lookup) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null address becomes an empty one, which fails the origin check and so takes the error
    // branch below.
    auto path = own_page_path(uri == nullptr ? "" : uri);
    // The lookup is tested before the call because calling an empty std::function throws, and an
    // exception must not unwind into WebKit's C code.
    Result<std::string> body = !path    ? Result<std::string>(path.failure())
                               : lookup ? lookup(*path)
                                        : Result<std::string>(fail("no pages: " + *path));
    if (!body) {
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                            body.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Read before the string is moved away, since a moved-from string has no dependable size.
    const auto size = static_cast<gint64>(body->size());
    // The bytes are handed over without another copy: GBytes points into this heap string and
    // deletes it when its last reference goes, which may be after this function returns.
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, as the response later does to the stream,
    // so each local reference is dropped once it has been passed on.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    const std::string type = mime_type_for(*path);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The content type alone does not reach a page's fetch(); as a header it does.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

bool is_own_page(std::string_view url) {
    return url.substr(0, kOwnPrefix.size()) == kOwnPrefix;
}

// Leading slashes are dropped because the prefix already ends in one: "/dashboard.html" and
// "dashboard.html" give the same address.
std::string own_page_url(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    return std::string(kOwnPrefix) + std::string(page);
}

Result<std::string> own_page_path(std::string_view url) {
    if (!is_own_page(url)) return fail("not our origin: " + std::string(url));
    // Cut after the origin rather than the prefix, so the path keeps the leading slash that
    // AssetLookup expects.
    std::string_view rest = url.substr(kOwnOrigin.size());
    // Ends the path at whichever of query or fragment comes first. In "/a.html?x=1#top" they stand
    // at 7 and 11, so 7 characters remain; when neither occurs, both finds give npos and the whole
    // text stays.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An incomplete or non-hex escape is no error: its "%" is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, a slash. Decoding happens once, so "%2541"
            // becomes "%41" and not "A".
            const char decoded = static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            if (decoded == '\0') return fail("invalid path: " + std::string(url));
            path.push_back(decoded);
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

std::string mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // Only the last path segment is searched for a dot, so "/v1.2/about" counts as having no
    // extension.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        // The extension keeps its dot, as in the table, and is lowered first: "LOGO.PNG" matches
        // ".png", and "app.js.map" matches ".map".
        const std::string extension = ascii_lower(name.substr(dot));
        for (const auto& [ext, type] : kTypes)
            if (ext == extension) return std::string(type);
        return "application/octet-stream";
    }
    // A path without an extension is a page ("/settings" → "/settings.html", else the index page).
    return "text/html; charset=utf-8";
}

void register_asset_scheme(AssetLookup lookup) {
    WebKitWebContext* context = webkit_web_context_get_default();
    // The callback is a captureless lambda, as a C function pointer requires, so the lookup
    // reaches it as user data; WebKit calls the second lambda to delete it.
    auto* owned = new AssetLookup(std::move(lookup));
    webkit_web_context_register_uri_scheme(
        context, std::string(kScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            answer_request(request, *static_cast<AssetLookup*>(data));
        },
        owned, [](gpointer data) { delete static_cast<AssetLookup*>(data); });
    // Secure as it already is on this WebKit; never "local", which breaks fetch() of our own files.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    // Lets CORS requests address the scheme, which being marked secure does not do by itself.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

}  // namespace qv::shell
