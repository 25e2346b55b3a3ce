// AppEntry: what a dropped shortcut, program, file or link becomes in the deck editor.
#pragma once

#include <string>

namespace qv::shortcuts {

struct AppEntry {
    std::string target;       // what the button opens: a program or file path, a URL, a custom-protocol link
    std::string name;         // readable, at most 30 characters
    std::string icon_base64;  // Base64 of a PNG, without a data-URL prefix; empty when there is none
    std::string args;         // the program's arguments; empty when there are none

    bool operator==(const AppEntry&) const = default;
};

// {"target":…,"name":…,"icon_base64":…,"args":…}, in this order.
std::string serialize_app_entry(const AppEntry& entry);

}  // namespace qv::shortcuts
