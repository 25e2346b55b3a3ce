// The shared state a pairing test needs: a migrated temporary database, a recording desktop, the
// waiting requests and the connected phones.
#pragma once

#include <memory>

#include "lib/app_state.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/fake/event_sink.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"

namespace qv::test_support {

// The shared record grows with the hub; the members a pairing test does not name stay empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
class PairingHub {
  public:
    PairingHub()
        : state{
              .app = events,
              .pairing_token = "0123456789ab",
              .base_url = "http://127.0.0.1:1430",
              .pool = db.open(),
              .blocking = &db.runtime().blocking(),
              .connected_devices = transport::new_connected_devices(),
              .pending_pairings = std::make_shared<pairing::PendingPairings>(),
          } {}

    TempDatabase db;
    std::shared_ptr<platform::FakeEventSink> events = std::make_shared<platform::FakeEventSink>();
    AppState state;
};
#pragma GCC diagnostic pop

}  // namespace qv::test_support
