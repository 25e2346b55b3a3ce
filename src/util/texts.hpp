// Every user-facing text of the hub, one function each, so that tests and code share one spelling.
// Texts that end in ": " take their cause after it.
#pragma once

#include <string>
#include <string_view>

namespace qv::texts {

inline std::string with_cause(std::string_view text, std::string_view cause) {
    return std::string(text) + ": " + std::string(cause);
}

// --- start-up ---
inline std::string data_dir_unresolved(std::string_view cause) {
    return with_cause("no se pudo resolver el directorio de datos", cause);
}

// --- actions ---

// --- webhooks ---

// --- macros and phones ---

// --- monitors ---

}  // namespace qv::texts
