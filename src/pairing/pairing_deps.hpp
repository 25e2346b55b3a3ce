// What pairing uses of the hub: the devices table, the token a new phone must show, the requests
// waiting for the desktop, the phones connected now, and the desktop pages' events.
#pragma once

#include <memory>
#include <string>

#include "db/db_pool.hpp"

namespace qv {
namespace platform {
struct EventSink;
}
namespace transport {
class ConnectedDevices;
}
}  // namespace qv

namespace qv::pairing {

class PendingPairings;

struct PairingDeps {
    db::DbPool pool;
    std::string pairing_token;  // fixed for the life of the process
    std::shared_ptr<PendingPairings> pending;
    std::shared_ptr<transport::ConnectedDevices> phones;
    std::shared_ptr<platform::EventSink> events;  // null: a run without desktop pages
};

}  // namespace qv::pairing
