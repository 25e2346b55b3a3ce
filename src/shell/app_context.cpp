/*
 * Builds the AppContext on a separate thread and returns it by value to the caller.
 * build_app_context_or_exit calls build_context_on_thread, whose thread runs context_thread_main,
 * which reaches the builder through run_app_context. The finished context or the caught exception
 * travels back in a shared ContextThreadOutcome, which the starter reads only after the join, so
 * no lock is needed.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "util/exception_text.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::shell {
namespace {

// Shared by the thread and the joiner; the thread writes once before it ends, the join reads after.
struct StartRecord {
    AssetLookup assets;
    ContextBuilder builder = nullptr;
    std::shared_ptr<ContextThreadOutcome> outcome;
};

// Takes ownership of the StartRecord passed as `raw`, which the starter must not touch once
// pthread_create has succeeded.
void* context_thread_main(void* raw) {
    pthread_setname_np(pthread_self(), kContextThreadName);  // a diagnostic aid: a failure changes nothing
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(raw));
    std::shared_ptr<ContextThreadOutcome> outcome = std::move(record->outcome);
    AssetLookup assets = std::move(record->assets);
    const ContextBuilder builder = record->builder;
    record.reset();
    try {
        // Raw aligned storage has no destructor of its own: if the builder throws, nothing here is
        // destroyed, and the builder must have cleaned up after itself.
        alignas(AppContext) unsigned char storage[sizeof(AppContext)];
        AppContext* built = run_app_context(reinterpret_cast<AppContext*>(storage), &assets, builder);
        outcome->context.emplace(std::move(*built));
        // The move leaves a valid but emptied object in the storage, which still has to be
        // destroyed by hand.
        built->~AppContext();
    } catch (const std::bad_alloc&) {
        // Without memory there is no sound way to report anything: stop here, as the allocator would.
        std::abort();
    } catch (...) {
        // An exception that left a thread's start function would terminate the process, so it is
        // kept for the joiner.
        outcome->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void app_context(AppContext* place, AssetLookup assets) {
    AppConfig config = compiled_app_config();
    const auto version = parse_semver(config.version);
    if (!version) throw std::runtime_error(version.error());
    std::optional<IconImage> icon = draw_default_icon(kDefaultIconSize);
    // Constructed last, so a version that fails to parse throws while `place` is still raw
    // storage.
    new (place) AppContext{std::move(config), *version, std::move(icon), std::move(assets)};
}

AppContext* run_app_context(AppContext* place, AssetLookup* assets, ContextBuilder builder) {
    builder(place, std::move(*assets));
    return place;
}

ContextThreadOutcome build_context_on_thread(AssetLookup assets, ContextBuilder builder) {
    auto outcome = std::make_shared<ContextThreadOutcome>();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // pthread functions return the error code instead of setting errno; a refused stack size skips
    // the creation and shares its failure branch.
    int error = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread{};
    auto* record = new StartRecord{std::move(assets), builder, outcome};
    if (error == 0) error = pthread_create(&thread, &attr, context_thread_main, record);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        // No thread took the record over, so it is still ours to free.
        delete record;
        outcome->start_error = texts::os_error(error);
        return std::move(*outcome);
    }
    pthread_join(thread, nullptr);
    return std::move(*outcome);
}

AppContext build_app_context_or_exit(AssetLookup assets, ContextBuilder builder) {
    auto outcome = build_context_on_thread(std::move(assets), builder);
    if (!outcome.start_error.empty()) {
        log::err_line(texts::context_thread_unavailable(outcome.start_error));
        // Ends at once, without running static destructors or atexit handlers.
        std::_Exit(101);
    }
    if (outcome.failure || !outcome.context) {
        log::err_line(outcome.failure ? exception_text(outcome.failure) : std::string("no context"));
        log::err_line(texts::context_creation_failed());
        std::_Exit(101);
    }
    return std::move(*outcome.context);
}

}  // namespace qv::shell
