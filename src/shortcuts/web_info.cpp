/*
 * Finds a readable name and an icon for a web link through a series of blocking requests.
 * get_web_info splits the URL with libcurl, fetches the page, or the site's home page when the
 * first answer is a detour, and reads the title and the icon links out of its HTML. It then tries
 * icon addresses in order until one picture is wide enough. One Budget is shared by all the
 * requests, so slow early ones leave less time for later ones. Failures travel as none or empty
 * values, and a missing title is replaced by one made from the host.
 */
#include "shortcuts/web_info.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <vector>

#include "desktop/icon_files.hpp"
#include "net/curl_library.hpp"
#include "net/http_client.hpp"
#include "shortcuts/html.hpp"
#include "shortcuts/picture.hpp"
#include "shortcuts/text.hpp"
#include "util/ascii_case.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace qv::shortcuts {

namespace {

using Clock = std::chrono::steady_clock;

// A page is asked for like a browser would, or many sites answer a bare client with a block page.
constexpr const char* kPageAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120";
constexpr const char* kIconAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 "
    "Safari/537.36";
// Smaller answers are error placeholders, not icons.
constexpr std::size_t kMinIconBytes = 100;
// Wide enough to look sharp on a button; the search stops there.
constexpr int kGoodIconWidth = 64;
// An apple-touch-icon without a declared size is that size.
constexpr int kTouchIconSize = 180;

struct UrlDeleter {
    void operator()(CURLU* url) const { net::curl_library()->url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    const net::CurlLibrary& curl = *net::curl_library();
    char* text = nullptr;
    if (curl.url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    // libcurl allocated the text, so it is copied first and then given back through libcurl's own
    // free.
    curl.free_text(text);
    return value;
}

// `reference` made absolute against `base`; none unless the result is http or https.
std::optional<std::string> absolute_url(const std::string& base, const std::string& reference) {
    const Result<net::CurlLibrary>& curl = net::curl_library();
    if (!curl) return std::nullopt;
    UrlHandle url(curl->url());
    if (!url || curl->url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a second URL on the same handle resolves it against the first: a base path of /a/b
    // and the reference icon.png give /a/icon.png.
    if (curl->url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    // Checked after resolving, because an absolute reference replaces the base's scheme.
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    return part(url.get(), CURLUPART_URL);
}

// Brackets mark IPv6; digits and dots alone count as IPv4, without checking ranges. An empty host
// is not an address.
bool is_ip_address(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string origin_of(const UrlParts& url, const std::string& host) {
    return url.scheme + "://" + host + (url.port.empty() ? "" : ":" + url.port);
}

// Holds a fixed deadline, so time spent decoding between requests counts too. With 30 s in all and
// 6 s per request, a request that starts after 27 s gets 3 s.
class Budget {
  public:
    Budget(std::chrono::milliseconds total, std::chrono::milliseconds per_request)
        : end_(Clock::now() + total), per_request_(per_request) {}
    // The time limit for the next request; none once the budget is spent.
    std::optional<std::chrono::milliseconds> next() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        return std::min(left, per_request_);
    }

  private:
    Clock::time_point end_;
    std::chrono::milliseconds per_request_;
};

struct Fetched {
    // Where the redirects ended; relative icon links are resolved against it.
    std::string final_url;
    std::string body;
};

std::optional<Fetched> fetch(net::HttpClient& http, const std::string& url, const char* agent,
                             std::size_t max_bytes, const WebInfoOptions& options, const Budget& budget) {
    const auto limit = budget.next();
    if (!limit) return std::nullopt;
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", agent}};
    request.read_body = true;
    request.max_redirects = options.max_redirects;
    request.max_body_bytes = max_bytes;
    request.time_limit = *limit;
    auto response = http.send_blocking(request);
    // Error pages are not the page: a browser-like client would have failed too.
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    return Fetched{response->final_url.empty() ? url : response->final_url, std::move(response->body)};
}

// A sign-in or cookie-consent page, or a move to another site, is not the page the link names.
bool is_detour(const UrlParts& asked, const Fetched& page) {
    const auto final_url = parse_web_url(page.final_url);
    if (!final_url) return true;
    if (root_domain(final_url->host) != root_domain(asked.host)) return true;
    // Searching backwards from position 0 tests only the start: login.example.com matches,
    // mylogin.example.com does not.
    for (const char* gate : {"consent.", "accounts.", "login.", "signin.", "auth."})
        if (final_url->host.rfind(gate, 0) == 0) return true;
    // Only a whole path segment counts: /login/x matches, /loginhelp does not.
    static const std::regex gate_path("/(login|signin|sign-in|log-in|auth)(/|$)", std::regex::icase);
    if (std::regex_search(final_url->path, gate_path)) return true;
    static const std::regex gate_title(
        "^(Antes de ir a|Before you continue|Inicia(r)? sesi|Sign in|Log in|Login\\b)", std::regex::icase);
    const auto title = title_text(page.body);
    return title && std::regex_search(std::string(trim_white_space(*title)), gate_title);
}

struct Candidate {
    std::string url;
    // Stays 0 when the page declares no size, which sorts the icon last.
    int size = 0;
};

std::vector<Candidate> page_icons(const Fetched& page) {
    static const std::regex sizes_pattern("([0-9]+)x[0-9]+", std::regex::icase);
    std::vector<Candidate> icons;
    for (const auto& tag : find_tags(page.body, "link")) {
        const auto rel = ascii_lower(tag.attribute("rel").value_or(""));
        if (rel.find("icon") == std::string::npos) continue;
        const auto href = std::string(trim_white_space(tag.attribute("href").value_or("")));
        if (href.empty() || starts_with_ignoring_ascii_case(href, "data:")) continue;
        // SVG cannot be drawn here; skip it by its name, or by its declared type.
        const auto href_path = href.substr(0, href.find_first_of("?#"));
        // The query is cut off above, so logo.svg?v=2 is still recognised.
        if (ends_with_ignoring_ascii_case(href_path, ".svg") ||
            ascii_lower(tag.attribute("type").value_or("")) == "image/svg+xml")
            continue;
        int size = 0;
        std::smatch match;
        const auto sizes = tag.attribute("sizes").value_or("");
        // Only the first size is read, and only its width: "32x32 192x192" gives 32, while "any"
        // gives 0 unless it is a touch icon.
        if (std::regex_search(sizes, match, sizes_pattern)) {
            const auto digits = match[1].str();
            // More than five digits are capped, so std::stoi cannot throw on overflow.
            size = digits.size() > 5 ? 99999 : std::stoi(digits);
        } else if (rel.find("apple-touch-icon") != std::string::npos) {
            size = kTouchIconSize;
        }
        if (auto url = absolute_url(page.final_url, href)) icons.push_back({std::move(*url), size});
    }
    // Widest first, so the search can end early; the stable sort keeps the page's order among
    // equals.
    std::stable_sort(icons.begin(), icons.end(),
                     [](const auto& a, const auto& b) { return a.size > b.size; });
    return icons;
}

std::string capitalized(std::string text) {
    // Changes ASCII letters only; a name that starts with a multi-byte character stays as it is.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 32);
    return text;
}

}  // namespace

bool is_web_url(std::string_view text) {
    return starts_with_ignoring_ascii_case(text, "http://") ||
           starts_with_ignoring_ascii_case(text, "https://");
}

std::optional<UrlParts> parse_web_url(const std::string& url) {
    const Result<net::CurlLibrary>& curl = net::curl_library();
    if (!curl) return std::nullopt;
    UrlHandle handle(curl->url());
    if (!handle || curl->url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(part(handle.get(), CURLUPART_SCHEME).value_or(""));
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    parts.host = ascii_lower(part(handle.get(), CURLUPART_HOST).value_or(""));
    if (parts.host.empty()) return std::nullopt;
    parts.port = part(handle.get(), CURLUPART_PORT).value_or("");
    parts.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

std::string root_domain(const std::string& host) {
    if (is_ip_address(host)) return host;
    const auto last = host.rfind('.');
    // A dot at position 0 must leave here, since last - 1 would wrap below.
    if (last == std::string::npos || last == 0) return host;
    const auto before = host.rfind('.', last - 1);
    return before == std::string::npos ? host : host.substr(before + 1);
}

// "Example Shop - Home | News" becomes "Example Shop", while "Wi-Fi guide" stays whole, because
// its hyphen has no white space around it. After the trimming the first character is not white
// space, so a cut never leaves an empty name.
std::string cut_title(std::string_view title) {
    title = trim_white_space(title);
    static constexpr std::string_view kSeparators[] = {"|", "-", "\u2013", "\u2014", "\u00B7", ":"};
    for (std::size_t i = 0; i < title.size();) {
        std::size_t length = 0;
        if (!utf8::is_white_space(utf8::decode(title, i, length))) {
            i += length;
            continue;
        }
        // A run of white space, a separator, and white space again.
        std::size_t j = i;
        while (j < title.size()) {
            std::size_t l = 0;
            if (!utf8::is_white_space(utf8::decode(title, j, l))) break;
            j += l;
        }
        for (const auto separator : kSeparators) {
            if (title.substr(j, separator.size()) != separator) continue;
            std::size_t l = 0;
            const auto after = j + separator.size();
            if (after < title.size() && utf8::is_white_space(utf8::decode(title, after, l)))
                return std::string(trim_white_space(title.substr(0, i)));
        }
        // Goes on at the first character after the white space, so a separator tried in vain is
        // then read as ordinary text.
        i = j;
    }
    return std::string(title);
}

std::string page_title(std::string_view html) {
    std::vector<std::string> sources;
    const auto metas = find_tags(html, "meta");
    // The tags are walked once for each source rather than once in all, so og:site_name wins even
    // when it comes later in the page.
    for (const auto& tag : metas)
        if (tag.attribute("property") == "og:site_name")
            sources.push_back(tag.attribute("content").value_or(""));
    for (const auto& tag : metas)
        if (ascii_lower(tag.attribute("name").value_or("")) == "application-name")
            sources.push_back(tag.attribute("content").value_or(""));
    if (auto title = title_text(html)) sources.push_back(std::move(*title));
    // Emptiness is judged after cutting, so a blank site name falls through to the next source.
    for (const auto& source : sources)
        if (auto cut = cut_title(source); !cut.empty()) return cut;
    return "";
}

WebInfo get_web_info(const std::string& url, net::HttpClient& http, const WebInfoOptions& options) {
    WebInfo info;
    const auto asked = parse_web_url(url);
    if (!asked) return info;
    const Budget budget(options.budget, options.request_limit);
    const std::string root = root_domain(asked->host);

    // The page itself, or the site's home page when the page is a detour or cannot be had.
    auto page = fetch(http, url, kPageAgent, options.max_page_bytes, options, budget);
    if (page && is_detour(*asked, *page)) page.reset();
    // With the path "/" the home page has just been asked for, so it is not asked again.
    if (!page && asked->path != "/") {
        page = fetch(http, origin_of(*asked, asked->host) + "/", kPageAgent, options.max_page_bytes, options,
                     budget);
        if (page && is_detour(*asked, *page)) page.reset();
    }

    std::vector<Candidate> candidates;
    if (page) {
        info.title = page_title(page->body);
        candidates = page_icons(*page);
    }
    // These guesses follow the page's own icons and are not sorted again, so their size of 0 is
    // not used. Host and root may be the same name; the repeats are dropped below.
    for (const auto& name : {asked->host, root})
        candidates.push_back({origin_of(*asked, name) + "/apple-touch-icon.png", 0});
    for (const auto& name : {asked->host, root})
        candidates.push_back({options.google_favicons + "/s2/favicons?domain=" + name + "&sz=256", 0});
    for (const auto& name : {asked->host, root})
        candidates.push_back({options.duckduckgo_icons + "/ip3/" + name + ".ico", 0});

    std::optional<Picture> kept;
    std::vector<std::string> tried;
    for (const auto& candidate : candidates) {
        if (kept && kept->width() >= kGoodIconWidth) break;
        if (std::find(tried.begin(), tried.end(), candidate.url) != tried.end()) continue;
        tried.push_back(candidate.url);
        // Leaves the loop at once, instead of letting fetch refuse each remaining candidate.
        if (!budget.next()) break;
        const auto data = fetch(http, candidate.url, kIconAgent, options.max_icon_bytes, options, budget);
        if (!data || data->body.size() < kMinIconBytes) continue;
        auto picture = decode_picture(data->body);
        // Strictly wider, so the earlier candidate wins a tie: widths 32, 48, 48 keep the second.
        if (picture && (!kept || picture->width() > kept->width())) kept = std::move(picture);
    }
    // When no picture is wide enough to stop the search, the widest one found is still used.
    if (kept)
        if (const auto png = kept->png(kIconSide)) info.icon_base64 = base64_encode(*png);

    if (info.title.empty()) {
        const auto dot = root.find('.');
        info.title =
            capitalized(is_ip_address(root) || dot == std::string::npos ? root : root.substr(0, dot));
    }
    return info;
}

}  // namespace qv::shortcuts
