// A small web site on 127.0.0.1 for tests of link resolution: fixed answers by path (query included),
// 404 for the rest, and the request lines in the order they came.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "unit/webhook/http_target.hpp"

namespace qv::testing {

// Builds the whole raw response. Each line in headers must bring its own "\r\n", because the blank
// line that ends the header block is added straight after it.
inline std::string http_answer(int status, const std::string& body, const std::string& headers = "") {
    const char* reason = status == 200   ? "OK"
                         : status == 302 ? "Found"
                         : status == 404 ? "Not Found"
                                         : "Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers +
           "\r\n" + body;
}
inline std::string html_page(const std::string& html) {
    return http_answer(200, html, "Content-Type: text/html; charset=utf-8\r\n");
}
// Always labelled image/png, whatever the bytes are; tests also pass an .ico or plain filler.
inline std::string image(const std::string& bytes) {
    return http_answer(200, bytes, "Content-Type: image/png\r\n");
}
inline std::string redirect(const std::string& location) {
    return http_answer(302, "", "Location: " + location + "\r\n");
}

// The handler captures this, so a WebSite must stay at its address while the target can call it.
class WebSite {
  public:
    explicit WebSite(std::map<std::string, std::string> answers)
        : answers_(std::move(answers)),
          target_([this](const CapturedRequest& request) -> std::optional<std::string> {
              const auto& line = request.request_line;  // "GET /path HTTP/1.1"
              // For "GET /app HTTP/1.1" start is 4 and the last blank is at 8, so the path is the
              // 4 characters "/app".
              const auto start = line.find(' ') + 1;
              const auto path = line.substr(start, line.rfind(' ') - start);
              const auto it = answers_.find(path);
              return it == answers_.end() ? http_answer(404, "no") : it->second;
          }) {}

    int port() const { return target_.port(); }
    // The host changes only the name in the URL; the port is the same, so one site can be
    // addressed under two names.
    std::string origin(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(target_.port());
    }
    // "GET /path" for each request, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        for (const auto& request : target_.requests())
            lines.push_back(request.request_line.substr(0, request.request_line.rfind(' ')));
        return lines;
    }
    // Keeps one entry for each request, empty when the header is absent, so indexes line up with
    // requests().
    std::vector<std::string> user_agents() const {
        std::vector<std::string> agents;
        for (const auto& request : target_.requests()) {
            const auto values = request.values_of("User-Agent");
            agents.push_back(values.empty() ? "" : values.front());
        }
        return agents;
    }

  private:
    // Declared before target_, so it exists before the handler can run and outlives the target.
    std::map<std::string, std::string> answers_;  // fixed before the first request
    HttpTarget target_;
};

inline std::string base64_decode(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Malformed input gives an empty string.
    if (n < 0) return "";
    out.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is dropped for each "=": "TQ=="
    // decodes to 3 bytes and ends as "M".
    if (!text.empty() && text.back() == '=') out.pop_back();
    if (text.size() > 1 && text[text.size() - 2] == '=') out.pop_back();
    return out;
}

}  // namespace qv::testing
