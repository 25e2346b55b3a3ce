/*
 * Checks the text taken from an exception_ptr: what() for a standard exception, a fixed phrase for
 * anything else.
 */
#include "util/exception_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

TEST(ExceptionText, GivesTheExceptionsOwnTextOrSaysItIsUnknown) {
    EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("se rompió"))), "se rompió");
    EXPECT_EQ(exception_text(std::make_exception_ptr(7)), "excepción desconocida");
}

}  // namespace
}  // namespace qv
