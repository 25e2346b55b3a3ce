// A handler's answer before it is put on the wire: the server adds the framing (length, keep-alive) and
// leaves the body out for HEAD requests.
#pragma once

#include <string>

namespace qv::server {

struct HttpAnswer {
    unsigned status = 200;
    std::string content_type;  // no Content-Type header when empty
    std::string body;
    bool operator==(const HttpAnswer&) const = default;
};

}  // namespace qv::server
