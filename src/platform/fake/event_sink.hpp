// Recording stand-in for the desktop web views. Line: "EVENT PAYLOAD".
#pragma once

#include "platform/event_sink.hpp"
#include "platform/fake/recorder.hpp"

namespace qv::platform {

class FakeEventSink final : public EventSink, public Recorder {
  public:
    using Recorder::Recorder;

    Outcome emit(const std::string& event, const std::string& json_payload) override {
        return record(event + " " + json_payload);
    }
};

}  // namespace qv::platform
