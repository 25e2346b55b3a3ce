// What an escaped exception says, for the task edges that turn it into an error text or a log line.
#pragma once

#include <exception>
#include <string>

namespace qv {

// The exception's own text, or "excepción desconocida" when it is not a std::exception.
std::string exception_text(std::exception_ptr escaped);

}  // namespace qv
