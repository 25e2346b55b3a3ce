// Everything of the operating system that the hub's components reach, picked once at start-up (the real
// backends, or the recording fakes in tests) and passed down by reference.
#pragma once

#include "platform/audio.hpp"
#include "platform/backlight.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/foreground_window.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_launcher.hpp"
#include "platform/process_table.hpp"
#include "platform/screen.hpp"
#include "platform/session_control.hpp"
#include "platform/theme.hpp"
#include "platform/trash.hpp"

namespace qv::platform {

struct Platform {
    ProcessLauncher& launcher;
    ProcessReader& processes;
    ForegroundWindow& foreground;
    EventSink& events;
    Clock& clock;
    Audio& audio;
    Keyboard& keyboard;
    Screen& screen;
    Clipboard& clipboard;
    Backlight& backlight;
    Theme& theme;
    SessionControl& session;
    Trash& trash;
};

}  // namespace qv::platform
