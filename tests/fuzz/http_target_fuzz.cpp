// Feeds arbitrary bytes to the server's HTTP request reading as a LAN stranger sends them before any
// login: the request parser, then the path taken from its target and the web-file lookup. Only files in
// the table can ever be answered, and only under their own path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/assets.hpp"

namespace {

namespace http = boost::beast::http;
using qv::server::EmbeddedAsset;

// Sorted by path, as the generated table is; "index.html" is the phone page every unknown path gets.
constexpr EmbeddedAsset kAssets[] = {
    {.path = "assets/app.js", .data = "js"},
    {.path = "assets/a b.css", .data = "css"},
    {.path = "icons/icon-192.png", .data = "png"},
    {.path = "index.html", .data = "index"},
    {.path = "manifest.webmanifest", .data = "manifest"},
};

void check_target(std::string_view target) {
    const auto path = qv::server::request_path(target);
    if (path.empty() || path.find('?') != std::string_view::npos) __builtin_trap();
    (void)qv::server::content_type_for(path);
    const auto answer = qv::server::serve_asset(kAssets, target);
    if (answer.status == 404) __builtin_trap();  // the table has the phone page
    if (answer.status != 200) __builtin_trap();
    bool known = false;
    for (const auto& asset : kAssets) known = known || answer.body == asset.data;
    if (!known) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The raw bytes as a target, as the router would see any target the parser lets through.
    check_target(bytes);

    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;
    check_target(parser.get().target());
    return 0;
}
