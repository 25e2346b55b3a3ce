// The shared state a pairing test needs: a migrated temporary database, a recording desktop, the
// waiting requests and the connected phones.
#pragma once

#include <memory>

#include "pairing/pairing_deps.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/fake/event_sink.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"

namespace qv::test_support {

class PairingHub {
  public:
    PairingHub()
        : deps{
              .pool = db.open(),
              .pairing_token = "0123456789ab",
              .pending = std::make_shared<pairing::PendingPairings>(),
              .phones = transport::new_connected_devices(),
              .events = events,
          } {}

    TempDatabase db;
    std::shared_ptr<platform::FakeEventSink> events = std::make_shared<platform::FakeEventSink>();
    pairing::PairingDeps deps;
};

}  // namespace qv::test_support
