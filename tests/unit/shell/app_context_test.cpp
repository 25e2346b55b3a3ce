/*
 * Checks how the application context is built in three settings: straight into storage the test
 * supplies, on a dedicated thread, and through the start-up wrapper that ends the process on
 * failure. Injected builders take the place of the real one where a test needs to watch or break
 * the build. One of them notes its surroundings in the shared variable seen and then hands over to
 * app_context; the others throw. Because of that shared variable, the recording test clears it
 * first and reads it only after the outcome is back.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace qv::shell {
namespace {

// The lambda keeps its own copy of the text, so the lookup outlives the argument. "asset " asked
// for "/dashboard.html" gives "asset /dashboard.html".
AssetLookup answering(std::string text) {
    return [text](std::string_view path) -> Result<std::string> { return text + std::string(path); };
}

TEST(AppContext, HoldsTheCompiledConfigurationIconAndAssets) {
    // Aligned raw bytes hold no object yet, so the context exists only once run_app_context has
    // constructed it here.
    alignas(AppContext) unsigned char storage[sizeof(AppContext)];
    auto* place = reinterpret_cast<AppContext*>(storage);
    AssetLookup assets = answering("asset ");
    AppContext* built = run_app_context(place, &assets);
    EXPECT_EQ(built, place);  // the very place passed in
    EXPECT_EQ(built->config.identifier, "com.quorvane.app");
    EXPECT_EQ(built->version, (SemVer{0, 1, 0}));
    ASSERT_TRUE(built->default_icon.has_value());
    EXPECT_EQ(built->default_icon->size, kDefaultIconSize);
    EXPECT_EQ(built->default_icon->rgba.size(), static_cast<size_t>(kDefaultIconSize * kDefaultIconSize * 4));
    ASSERT_TRUE(built->assets);
    EXPECT_EQ(*built->assets("/dashboard.html"), "asset /dashboard.html");
    // Nothing destroys an object built in raw storage by itself; without this call whatever the
    // context owns would leak.
    built->~AppContext();
}

// What the builder saw, for the tests that inject their own.
struct Seen {
    std::string asset;
    std::string thread_name;
    size_t stack_size = 0;
};
Seen seen;

void recording_builder(AppContext* place, AssetLookup assets) {
    seen.asset = *assets("/x");
    // Linux thread names take at most 16 bytes with the terminator; "app-context" needs 12.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.thread_name = name;
    pthread_attr_t attr;
    // This reads the attributes of the running thread, and the filled structure must be destroyed
    // afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen.stack_size);
    pthread_attr_destroy(&attr);
    app_context(place, std::move(assets));
}

// It throws before anything is constructed at the place, so there is no context to hand back.
void throwing_builder(AppContext*, AssetLookup) {
    throw std::runtime_error("invalid version: x");
}

void starving_builder(AppContext*, AssetLookup) {
    throw std::bad_alloc();
}

TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
    seen = {};
    auto outcome = build_context_on_thread(answering("given "), recording_builder);
    ASSERT_TRUE(outcome.context.has_value());
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(outcome.start_error.empty());
    EXPECT_EQ(seen.asset, "given /x");  // the description reaches the builder unchanged
    EXPECT_EQ(seen.thread_name, "app-context");
    // A lower bound, because the system may give a thread more stack than was asked for.
    EXPECT_GE(seen.stack_size, CONTEXT_THREAD_STACK);
    EXPECT_EQ(CONTEXT_THREAD_STACK, 8u * 1024 * 1024);
    EXPECT_EQ(*outcome.context->assets("/y"), "given /y");
}

TEST(ContextThread, AThrownFailureReachesTheJoinWithoutAContext) {
    auto outcome = build_context_on_thread(answering(""), throwing_builder);
    EXPECT_FALSE(outcome.context.has_value());
    ASSERT_TRUE(outcome.failure);
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it is the way to reach the
        // message.
        std::rethrow_exception(outcome.failure);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid version: x");
    }
}

TEST(ContextThreadDeathTest, FailureEndsStartUpWith101AndOutOfMemoryAborts) {
    // This style runs the test binary afresh for the child instead of going on from a bare fork,
    // which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_app_context_or_exit(answering(""), throwing_builder), ::testing::ExitedWithCode(101),
                "^invalid version: x\nthe generated application context failed during creation\n$");
    // No line at all: nothing is reported without memory, and the process does not exit with 101.
    EXPECT_EXIT(build_app_context_or_exit(answering(""), starving_builder),
                ::testing::KilledBySignal(SIGABRT), "^$");
}

}  // namespace
}  // namespace qv::shell
