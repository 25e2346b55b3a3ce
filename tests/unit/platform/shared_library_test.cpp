#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(SharedLibrary, FindsAFunctionOrSaysWhatIsMissing) {
    auto libm = SharedLibrary::open("libm.so.6");
    ASSERT_TRUE(libm) << libm.error();
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(libm->find("cos", cosine));
    EXPECT_EQ(cosine(0.0), 1.0);

    const auto missing_function = libm->find("no_such_function", cosine);
    ASSERT_FALSE(missing_function);
    EXPECT_EQ(missing_function.error(), "a la biblioteca libm.so.6 le falta la función no_such_function");
    EXPECT_EQ(cosine(0.0), 1.0) << "a failed lookup leaves the slot as it was";

    const auto missing_library = SharedLibrary::open("libquorvane-missing.so.0");
    ASSERT_FALSE(missing_library);
    EXPECT_EQ(missing_library.error().rfind("no se pudo cargar la biblioteca libquorvane-missing.so.0: ", 0),
              0u)
        << missing_library.error();
}

// Linked in again (a target's link line naming one), each of these would be loaded before main at every
// start: they are opened on first use. Opened that way they stay out of the global scope, so even a test
// that already used one does not make this pass by accident.
TEST(SharedLibrary, TheOptionalLibrariesAreNotLinked) {
    for (const char* function : {"curl_easy_init", "pa_context_new", "archive_read_new", "xdo_free"}) {
        SCOPED_TRACE(function);
        EXPECT_EQ(::dlsym(RTLD_DEFAULT, function), nullptr);
    }
}

}  // namespace
}  // namespace qv::platform
