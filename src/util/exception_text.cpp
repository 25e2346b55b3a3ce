/*
 * Rethrows the stored exception to learn its type and text; `escaped` must not be null.
 */
#include "util/exception_text.hpp"

#include "util/texts.hpp"

namespace qv {

std::string exception_text(std::exception_ptr escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return texts::unknown_exception();
    }
}

}  // namespace qv
