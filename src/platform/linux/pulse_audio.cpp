// One short-lived PulseAudio connection per call, on a threaded main loop that is locked by the calling
// thread for the whole call except while it waits for the server.
#include "platform/linux/pulse_audio.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_library.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

// libpulse, opened on the first sound request (see platform/shared_library.hpp): linked, it and its
// codecs' libraries would be loaded at every start.
struct PulseLibrary {
    // Each pointer takes its type from the PulseAudio header, so calls through it are checked like
    // direct calls, while decltype alone creates no link to the library. All stay null until
    // open_pulse() fills them.
    decltype(&::pa_context_connect) context_connect = nullptr;
    decltype(&::pa_context_disconnect) context_disconnect = nullptr;
    decltype(&::pa_context_errno) context_errno = nullptr;
    decltype(&::pa_context_get_sink_info_by_name) context_get_sink_info_by_name = nullptr;
    decltype(&::pa_context_get_sink_input_info_list) context_get_sink_input_info_list = nullptr;
    decltype(&::pa_context_get_state) context_get_state = nullptr;
    decltype(&::pa_context_new) context_new = nullptr;
    decltype(&::pa_context_rttime_new) context_rttime_new = nullptr;
    decltype(&::pa_context_set_sink_input_volume) context_set_sink_input_volume = nullptr;
    decltype(&::pa_context_set_sink_volume_by_index) context_set_sink_volume_by_index = nullptr;
    decltype(&::pa_context_set_state_callback) context_set_state_callback = nullptr;
    decltype(&::pa_context_unref) context_unref = nullptr;
    decltype(&::pa_cvolume_max) cvolume_max = nullptr;
    decltype(&::pa_cvolume_scale) cvolume_scale = nullptr;
    decltype(&::pa_cvolume_set) cvolume_set = nullptr;
    decltype(&::pa_cvolume_valid) cvolume_valid = nullptr;
    decltype(&::pa_operation_cancel) operation_cancel = nullptr;
    decltype(&::pa_operation_get_state) operation_get_state = nullptr;
    decltype(&::pa_operation_set_state_callback) operation_set_state_callback = nullptr;
    decltype(&::pa_operation_unref) operation_unref = nullptr;
    decltype(&::pa_proplist_gets) proplist_gets = nullptr;
    decltype(&::pa_rtclock_now) rtclock_now = nullptr;
    decltype(&::pa_strerror) strerror = nullptr;
    decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free = nullptr;
    decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api = nullptr;
    decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock = nullptr;
    decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new = nullptr;
    decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal = nullptr;
    decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start = nullptr;
    decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop = nullptr;
    decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock = nullptr;
    decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait = nullptr;
};

Result<PulseLibrary> open_pulse() {
    auto library = SharedLibrary::open("libpulse.so.0");
    if (!library) return library.failure();
    PulseLibrary pulse;
    // All lookups in the braces run before the first pass of the loop, which then returns the
    // first failure in list order. A pointer added to the struct needs its line here too, or it
    // stays null and its first call crashes.
    for (auto found : {
             library->find("pa_context_connect", pulse.context_connect),
             library->find("pa_context_disconnect", pulse.context_disconnect),
             library->find("pa_context_errno", pulse.context_errno),
             library->find("pa_context_get_sink_info_by_name", pulse.context_get_sink_info_by_name),
             library->find("pa_context_get_sink_input_info_list", pulse.context_get_sink_input_info_list),
             library->find("pa_context_get_state", pulse.context_get_state),
             library->find("pa_context_new", pulse.context_new),
             library->find("pa_context_rttime_new", pulse.context_rttime_new),
             library->find("pa_context_set_sink_input_volume", pulse.context_set_sink_input_volume),
             library->find("pa_context_set_sink_volume_by_index", pulse.context_set_sink_volume_by_index),
             library->find("pa_context_set_state_callback", pulse.context_set_state_callback),
             library->find("pa_context_unref", pulse.context_unref),
             library->find("pa_cvolume_max", pulse.cvolume_max),
             library->find("pa_cvolume_scale", pulse.cvolume_scale),
             library->find("pa_cvolume_set", pulse.cvolume_set),
             library->find("pa_cvolume_valid", pulse.cvolume_valid),
             library->find("pa_operation_cancel", pulse.operation_cancel),
             library->find("pa_operation_get_state", pulse.operation_get_state),
             library->find("pa_operation_set_state_callback", pulse.operation_set_state_callback),
             library->find("pa_operation_unref", pulse.operation_unref),
             library->find("pa_proplist_gets", pulse.proplist_gets),
             library->find("pa_rtclock_now", pulse.rtclock_now),
             library->find("pa_strerror", pulse.strerror),
             library->find("pa_threaded_mainloop_free", pulse.threaded_mainloop_free),
             library->find("pa_threaded_mainloop_get_api", pulse.threaded_mainloop_get_api),
             library->find("pa_threaded_mainloop_lock", pulse.threaded_mainloop_lock),
             library->find("pa_threaded_mainloop_new", pulse.threaded_mainloop_new),
             library->find("pa_threaded_mainloop_signal", pulse.threaded_mainloop_signal),
             library->find("pa_threaded_mainloop_start", pulse.threaded_mainloop_start),
             library->find("pa_threaded_mainloop_stop", pulse.threaded_mainloop_stop),
             library->find("pa_threaded_mainloop_unlock", pulse.threaded_mainloop_unlock),
             library->find("pa_threaded_mainloop_wait", pulse.threaded_mainloop_wait),
         }) {
        if (!found) return found.failure();
    }
    return pulse;
}

// Opened once, on first use, even when several threads ask together. A failure is kept as well: a
// library installed later is not noticed until the process restarts.
const Result<PulseLibrary>& pulse_library() {
    static const Result<PulseLibrary> library = open_pulse();
    return library;
}

// The library's functions once a connection has opened it (every call below comes after that).
const PulseLibrary& pulse() {
    // Dereferenced without a check, so this is valid only after pulse_library() has been seen to
    // succeed, which Connection::open() tests before anything else.
    return *pulse_library();
}

// Names the default sink in any request that takes a sink name; the server resolves it.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

// Needs the loaded library for its wording, so a failure to load it is passed on as it is and
// never goes through here.
std::string error_text(int code) {
    return texts::sound_server_error(pulse().strerror(code), code);
}

// The loudest channel stands for the whole volume. PA_VOLUME_NORM is 65536, so channels at 32768
// and 16384 give 0.5; a volume amplified to 98304 would be 1.5 and is reported as 1.0.
float scalar_of(const pa_cvolume& volume) {
    const double scalar = static_cast<double>(pulse().cvolume_max(&volume)) / PA_VOLUME_NORM;
    return static_cast<float>(std::min(scalar, 1.0));
}

// The reverse of scalar_of() for levels from 0 to 1: 0.5 becomes 32768, and 1.7 is first cut to
// 1.0, so a request never amplifies beyond 65536.
pa_volume_t raw_volume(float level) {
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    return static_cast<pa_volume_t>(std::lround(static_cast<double>(clamped) * PA_VOLUME_NORM));
}

// The same volume on every channel would lose the balance; scaling keeps it (all channels silent: all
// get the level).
pa_cvolume scaled(pa_cvolume volume, std::uint8_t channels, pa_volume_t level) {
    // A volume that is not valid, such as one with no channels, cannot be scaled, so it is first
    // built with the level on each channel. At least one channel is needed because cvolume_set
    // does not accept zero.
    if (!pulse().cvolume_valid(&volume))
        pulse().cvolume_set(&volume, std::max<std::uint8_t>(channels, 1), level);
    // Brings the loudest channel to the level and the others down or up in proportion: 40000 and
    // 20000 scaled to 10000 become 10000 and 5000. A volume just built above already has that
    // level and stays as it is.
    pulse().cvolume_scale(&volume, level);
    return volume;
}

// The text is a property that the playing client supplies, so it may be absent (null), empty or
// not a number. "1234" gives 1234; "-1", "12a" and a number beyond 32 bits give none.
std::optional<std::uint32_t> parse_pid(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    const std::string_view digits(text);
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars stops at the first character that is no digit and still reports success, so "12a"
    // would pass as 12 without the check of the end.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

// Copied out of pa_sink_info, which is valid only while the callback runs.
struct SinkFacts {
    std::uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
    std::uint8_t channels = 0;
};

// The stream is what callers of list_streams() get; the index, the raw volume and the channel
// count stay inside, as set_process_volume() needs them to address and scale the stream.
struct InputFacts {
    std::uint32_t index = PA_INVALID_INDEX;
    AudioStream stream;
    pa_cvolume volume{};
    std::uint8_t channels = 0;
};

// Holds one connection and turns the library's callbacks into blocking calls. open() must succeed
// before any other method is used. Callbacks run on the loop's thread and get this object's
// address, so it cannot be copied; they and the calling thread share state only under the loop's
// lock. The budget covers connecting and all requests together, not each one.
class Connection {
  public:
    explicit Connection(std::chrono::milliseconds budget) : budget_(budget) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        // Without a loop there is nothing to undo, and the library may not even have loaded, so
        // pulse() must not be called.
        if (!loop_) return;
        if (context_) {
            if (deadline_) pulse().threaded_mainloop_get_api(loop_)->time_free(deadline_);
            // Disconnecting changes the context's state, which would call back into this object
            // while it is being destroyed.
            pulse().context_set_state_callback(context_, nullptr, nullptr);
            pulse().context_disconnect(context_);
            pulse().context_unref(context_);
        }
        // The lock must be given up before the stop, which waits for the loop's thread to end;
        // that thread needs the lock to get there.
        pulse().threaded_mainloop_unlock(loop_);
        pulse().threaded_mainloop_stop(loop_);
        pulse().threaded_mainloop_free(loop_);
    }

    // Connects within the budget; on success the loop stays locked by this thread until destruction.
    Outcome open() {
        if (const Result<PulseLibrary>& library = pulse_library(); !library) return library.failure();
        loop_ = pulse().threaded_mainloop_new();
        if (!loop_) return fail(error_text(PA_ERR_INTERNAL));
        if (pulse().threaded_mainloop_start(loop_) < 0) {
            // Freed here and set to null because the destructor would otherwise unlock a loop that
            // was never locked. From the lock below onwards, each failure can simply return and
            // leave the clean-up to the destructor.
            pulse().threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return fail(error_text(PA_ERR_INTERNAL));
        }
        pulse().threaded_mainloop_lock(loop_);
        context_ = pulse().context_new(pulse().threaded_mainloop_get_api(loop_), "Quorvane");
        if (!context_) return fail(error_text(PA_ERR_INTERNAL));
        pulse().context_set_state_callback(context_, &Connection::on_context_state, this);
        // Milliseconds to microseconds: a budget of 2000 ms becomes 2,000,000.
        const auto usec = static_cast<pa_usec_t>(budget_.count()) * PA_USEC_PER_MSEC;
        // Waiting on a threaded main loop has no time limit of its own, so a timer on the same
        // loop ends it: on_deadline() sets expired_ and wakes the waiting thread.
        deadline_ = pulse().context_rttime_new(context_, pulse().rtclock_now() + usec,
                                               &Connection::on_deadline, this);
        // Never start a sound server of our own: without one there is simply no sound to control.
        if (pulse().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(error_text(pulse().context_errno(context_)));
        // The state is read before each wait, and the lock is held between the two, so a change
        // cannot slip in unnoticed. A wake-up only means "look again". Readiness is tested before
        // the deadline, so a connection that is ready just as the time runs out still counts.
        for (;;) {
            const auto state = pulse().context_get_state(context_);
            if (state == PA_CONTEXT_READY) return success();
            if (!PA_CONTEXT_IS_GOOD(state)) return fail(error_text(pulse().context_errno(context_)));
            if (expired_) return fail(error_text(PA_ERR_TIMEOUT));
            pulse().threaded_mainloop_wait(loop_);
        }
    }

    // The default sink's index and volume.
    Result<SinkFacts> default_sink() {
        struct Reply {
            std::optional<SinkFacts> sink;
            bool failed = false;
        } reply;
        // Without captures the lambda converts to the plain function pointer the library takes;
        // the reply travels through the user pointer instead.
        const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto& r = *static_cast<Reply*>(user);
            // The callback gets each entry with eol 0, then a last call with a null info and a
            // positive eol; a negative eol reports an error.
            if (eol < 0) r.failed = true;
            if (info && !r.sink) r.sink = SinkFacts{info->index, info->volume, info->channel_map.channels};
        };
        auto waited = wait(pulse().context_get_sink_info_by_name(context_, kDefaultSink, on_sink, &reply));
        if (!waited) return waited.failure();
        if (reply.failed || !reply.sink) return fail(error_text(last_error(PA_ERR_NOENTITY)));
        return *reply.sink;
    }

    // Every sink input playing on `sink`.
    Result<std::vector<InputFacts>> inputs_on(std::uint32_t sink) {
        struct Reply {
            std::uint32_t sink;
            std::vector<InputFacts> inputs;
            bool failed = false;
        } reply{sink, {}};
        const auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            auto& r = *static_cast<Reply*>(user);
            if (eol < 0) r.failed = true;
            // The null test comes first because the closing call carries no info. The server lists
            // the inputs of all sinks, so those playing elsewhere are dropped here.
            if (!info || info->sink != r.sink) return;
            InputFacts facts;
            facts.index = info->index;
            facts.volume = info->volume;
            facts.channels = info->channel_map.channels;
            facts.stream.pid =
                parse_pid(pulse().proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
            // A stream without a volume of its own keeps the default of AudioStream rather than a
            // made-up level.
            if (info->has_volume) facts.stream.volume = scalar_of(info->volume);
            facts.stream.muted = info->mute != 0;
            const char* role = pulse().proplist_gets(info->proplist, PA_PROP_MEDIA_ROLE);
            facts.stream.system_sound = role != nullptr && std::strcmp(role, "event") == 0;
            r.inputs.push_back(std::move(facts));
        };
        auto waited = wait(pulse().context_get_sink_input_info_list(context_, on_input, &reply));
        if (!waited) return waited.failure();
        if (reply.failed) return fail(error_text(last_error(PA_ERR_UNKNOWN)));
        // The move is written out because a member of a local object is not moved from implicitly;
        // without it the list would be copied.
        return std::move(reply.inputs);
    }

    // The flag starts as false and turns true only when the server confirms, so an answer that
    // never comes counts as a refusal.
    Outcome set_sink_volume(std::uint32_t sink, const pa_cvolume& volume) {
        bool done = false;
        return confirm(pulse().context_set_sink_volume_by_index(context_, sink, &volume, on_success, &done),
                       done);
    }

    Outcome set_input_volume(std::uint32_t input, const pa_cvolume& volume) {
        bool done = false;
        return confirm(pulse().context_set_sink_input_volume(context_, input, &volume, on_success, &done),
                       done);
    }

  private:
    static void on_context_state(pa_context*, void* user) {
        pulse().threaded_mainloop_signal(static_cast<Connection*>(user)->loop_, 0);
    }
    // The reply callbacks only store data and do not signal. This wakes wait() when the operation
    // ends; without it the caller would sleep until the deadline.
    static void on_operation_state(pa_operation*, void* user) {
        pulse().threaded_mainloop_signal(static_cast<Connection*>(user)->loop_, 0);
    }
    static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* self = static_cast<Connection*>(user);
        // Never reset: once the budget is spent, later requests on this connection no longer wait
        // for an answer either.
        self->expired_ = true;
        pulse().threaded_mainloop_signal(self->loop_, 0);
    }
    static void on_success(pa_context*, int ok, void* user) { *static_cast<bool*>(user) = ok != 0; }

    // The context may hold no error although a request brought nothing, and the message would then
    // read as a success; the caller's fallback code is used instead.
    int last_error(int fallback) const {
        const int code = pulse().context_errno(context_);
        return code != PA_OK ? code : fallback;
    }

    // Waits, with the loop unlocked meanwhile, until `operation` has ended, the connection broke, or the
    // budget is spent (the operation is then cancelled, so its callback never runs on a dead reply).
    Outcome wait(pa_operation* operation) {
        // The library returns null when it could not issue the request at all, for example on a
        // connection that has broken.
        if (!operation) return fail(error_text(last_error(PA_ERR_UNKNOWN)));
        pulse().operation_set_state_callback(operation, &Connection::on_operation_state, this);
        // Success means only that the operation is no longer running. What the server answered is
        // in the reply, which the caller checks afterwards.
        Outcome outcome = success();
        // Tested before the deadline, so an operation that ended just in time is accepted even if
        // expired_ is set by now.
        while (pulse().operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pulse().context_get_state(context_))) {
                outcome = fail(error_text(last_error(PA_ERR_CONNECTIONTERMINATED)));
                break;
            }
            if (expired_) {
                outcome = fail(error_text(PA_ERR_TIMEOUT));
                break;
            }
            pulse().threaded_mainloop_wait(loop_);
        }
        if (pulse().operation_get_state(operation) == PA_OPERATION_RUNNING)
            pulse().operation_cancel(operation);
        pulse().operation_set_state_callback(operation, nullptr, nullptr);
        // The request handed us a reference of our own, which has to be dropped on each way out of
        // the loop.
        pulse().operation_unref(operation);
        return outcome;
    }

    // The flag is taken by reference because the callback sets it during the wait; by value it
    // would still be the false from before.
    Outcome confirm(pa_operation* operation, const bool& done) {
        if (auto waited = wait(operation); !waited) return waited;
        if (!done) return fail(error_text(last_error(PA_ERR_UNKNOWN)));
        return success();
    }

    std::chrono::milliseconds budget_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* deadline_ = nullptr;
    bool expired_ = false;  // written by the loop thread and read by ours, both under the loop's lock
};

}  // namespace

// A muted sink still reports its volume, since the mute state is not read.
Result<float> PulseAudio::master_volume() {
    Connection connection(time_limit_);
    if (auto opened = connection.open(); !opened) return opened.failure();
    auto sink = connection.default_sink();
    if (!sink) return sink.failure();
    return scalar_of(sink->volume);
}

Outcome PulseAudio::set_master_volume(float level) {
    Connection connection(time_limit_);
    if (auto opened = connection.open(); !opened) return opened;
    auto sink = connection.default_sink();
    if (!sink) return sink.failure();
    // The current volume had to be read first to keep the balance: at level 0.5, channels at 65536
    // and 32768 become 32768 and 16384.
    return connection.set_sink_volume(sink->index, scaled(sink->volume, sink->channels, raw_volume(level)));
}

Result<std::vector<AudioStream>> PulseAudio::list_streams() {
    Connection connection(time_limit_);
    if (auto opened = connection.open(); !opened) return opened.failure();
    auto sink = connection.default_sink();
    if (!sink) return sink.failure();
    // Only streams on the default sink are listed; a program playing on another output does not
    // appear.
    auto inputs = connection.inputs_on(sink->index);
    if (!inputs) return inputs.failure();
    std::vector<AudioStream> streams;
    streams.reserve(inputs->size());
    for (auto& input : *inputs) streams.push_back(std::move(input.stream));
    return streams;
}

Outcome PulseAudio::set_process_volume(std::uint32_t pid, float level) {
    Connection connection(time_limit_);
    if (auto opened = connection.open(); !opened) return opened;
    auto sink = connection.default_sink();
    if (!sink) return sink.failure();
    auto inputs = connection.inputs_on(sink->index);
    if (!inputs) return inputs.failure();
    const auto raw = raw_volume(level);
    for (const auto& input : *inputs) {
        // The pid is optional, and an empty one equals no number, so streams whose client gave no
        // usable pid are skipped whatever pid is asked for. A process with several streams has
        // each of them set, each keeping its own balance.
        if (input.stream.pid != pid) continue;
        // A stream that refuses (it ended meanwhile, or has no volume of its own) leaves the others as set.
        (void)connection.set_input_volume(input.index, scaled(input.volume, input.channels, raw));
    }
    // Reached also when no stream belongs to the process: success says that the streams could be
    // listed, not that a volume changed.
    return success();
}

}  // namespace qv::platform
