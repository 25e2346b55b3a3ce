// A web link's name and logo: the page's own site name or title, and the largest icon the site offers
// (the page's icon links, the usual touch icon, then two public favicon services), as a 256-pixel PNG.
// Every request has a short time limit and a size cap, and all of them together share one budget, so a
// dropped link costs at most that long. Only http and https are ever fetched.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace qv::net {
class HttpClient;
}

namespace qv::shortcuts {

struct WebInfoOptions {
    // Where the favicon services live: "<origin>/s2/favicons?domain=NAME&sz=256" and "<origin>/ip3/NAME.ico".
    std::string google_favicons = "https://www.google.com";
    std::string duckduckgo_icons = "https://icons.duckduckgo.com";
    std::chrono::milliseconds request_limit{6'000};
    std::chrono::milliseconds budget{30'000};  // all requests of one link together
    std::size_t max_page_bytes = 4 * 1024 * 1024;
    std::size_t max_icon_bytes = 1024 * 1024;
    long max_redirects = 10;
};

struct WebInfo {
    std::string icon_base64;  // empty when no usable picture was found
    std::string title;        // empty only when the URL has no host
};

bool is_web_url(std::string_view text);  // "http://" or "https://", any letter case

// Never fails: what cannot be fetched is simply missing from the answer.
WebInfo get_web_info(const std::string& url, net::HttpClient& http, const WebInfoOptions& options);

// The parts of a URL the rules use; none for anything but a well-formed http or https URL.
struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address in brackets
    std::string port;    // empty when the URL gives none
    std::string path;    // "/" at least
};
std::optional<UrlParts> parse_web_url(const std::string& url);

// The last two labels of a host name ("www.example.com" → "example.com"); the host itself when it has
// fewer, or when it is an IP address.
std::string root_domain(const std::string& host);

// The site's name from a title: cut before the first " - ", " | ", " · ", " : " (and the dashes "–",
// "—") with white space on both sides, then trimmed.
std::string cut_title(std::string_view title);

// A page's name: its og:site_name, else its application-name, else its title element (the first that is
// not empty), decoded and cut.
std::string page_title(std::string_view html);

}  // namespace qv::shortcuts
