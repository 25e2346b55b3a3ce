// The shared state a pairing test needs: a migrated temporary database, a recording desktop, the
// waiting requests and the connected phones.
#pragma once

#include <memory>

#include "pairing/pending_pairings.hpp"
#include "platform/fake/event_sink.hpp"
#include "support/hub.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"

namespace qv::test_support {

class PairingHub {
  public:
    PairingHub() {
        state.app = events;
        state.pairing_token = "0123456789ab";
        state.pending_pairings = std::make_shared<pairing::PendingPairings>();
    }

    TempDatabase db;
    std::shared_ptr<platform::FakeEventSink> events = std::make_shared<platform::FakeEventSink>();
    std::shared_ptr<AppState> hub = make_test_hub(db.open(), db.runtime().blocking());
    AppState& state = *hub;
};

}  // namespace qv::test_support
