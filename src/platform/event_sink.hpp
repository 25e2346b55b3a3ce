// Events to the desktop web views: a name and a JSON payload text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace qv::platform {

struct EventSink {
    virtual ~EventSink() = default;
    virtual Outcome emit(const std::string& event, const std::string& json_payload) = 0;
};

// For runs without a desktop (headless tests, before the shell exists).
class NullEventSink final : public EventSink {
  public:
    Outcome emit(const std::string&, const std::string&) override { return success(); }
};

// Hands every event to each sink added, in the order they were added (web views, automation socket).
class FanOutEventSink final : public EventSink {
  public:
    void add(std::shared_ptr<EventSink> sink);
    // Every sink gets the event even when an earlier one fails; the first failure is returned.
    Outcome emit(const std::string& event, const std::string& json_payload) override;

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace qv::platform
