#include "platform/event_sink.hpp"

namespace qv::platform {

void FanOutEventSink::add(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
}

Outcome FanOutEventSink::emit(const std::string& event, const std::string& json_payload) {
    std::vector<std::shared_ptr<EventSink>> sinks;
    {
        std::lock_guard lock(mutex_);  // not held while emitting: a sink may be slow or add another
        sinks = sinks_;
    }
    Outcome result = success();
    for (const auto& sink : sinks) {
        auto emitted = sink->emit(event, json_payload);
        if (!emitted && result) result = emitted;
    }
    return result;
}

}  // namespace qv::platform
