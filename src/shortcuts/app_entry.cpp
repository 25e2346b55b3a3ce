/*
 * Turns an AppEntry into one JSON object with JsonWriter; the order of the member calls is the
 * order in the output.
 */
#include "shortcuts/app_entry.hpp"

#include "util/json.hpp"

namespace qv::shortcuts {

std::string serialize_app_entry(const AppEntry& entry) {
    JsonWriter out;
    out.begin_object()
        .member("target", entry.target)
        .member("name", entry.name)
        .member("icon_base64", entry.icon_base64)
        .member("args", entry.args)
        .end_object();
    return out.take();
}

}  // namespace qv::shortcuts
