// Everything of the operating system that the hub's components reach, picked once at start-up (the real
// backends, or the recording fakes in tests) and passed down by reference.
#pragma once

#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/foreground_window.hpp"
#include "platform/process_launcher.hpp"
#include "platform/process_table.hpp"

namespace qv::platform {

struct Platform {
    ProcessLauncher& launcher;
    ProcessReader& processes;
    ForegroundWindow& foreground;
    EventSink& events;
    Clock& clock;
};

}  // namespace qv::platform
