// AppState: the one record of the hub's shared handles, built by the set-up sequence. A plain record;
// each guarded map carries its own lock inside its own type. It includes only what it must, so that a
// component taking AppState does not pull in the setup sequence.
#pragma once

#include <memory>
#include <string>

#include "db/db_pool.hpp"

namespace qv {
class BlockingPool;
namespace platform {
struct EventSink;
}
namespace transport {
class ConnectedDevices;
class ContentMemory;
}  // namespace transport
namespace actions {
class ActionRegistry;
}
namespace net {
class HttpClient;
}
namespace webhook {
class PendingExecs;
}
namespace monitors {
class MonitorState;
class MonitorTargets;
}  // namespace monitors
namespace discord {
class DiscordState;
}
namespace obs {
struct CredentialStore;
}
namespace pairing {
class PendingPairings;
class MdnsAdvertisement;
}  // namespace pairing

struct AppState {
    std::shared_ptr<platform::EventSink> app;          // events to the desktop web views
    std::string pairing_token;                         // fixed for the life of the process
    std::string base_url;                              // "http://" + local IPv4 + ":1430"
    std::shared_ptr<pairing::MdnsAdvertisement> mdns;  // absent when advertising failed
    db::DbPool pool;
    BlockingPool* blocking = nullptr;  // the run time's pool for blocking work; outlives this record
    std::shared_ptr<transport::ConnectedDevices> connected_devices;
    std::shared_ptr<const actions::ActionRegistry> actions;  // read-only after start-up
    std::shared_ptr<net::HttpClient> http;
    std::shared_ptr<monitors::MonitorState> monitor_state;
    std::shared_ptr<monitors::MonitorTargets> monitor_targets;
    std::shared_ptr<discord::DiscordState> discord;
    std::shared_ptr<webhook::PendingExecs> pending_execs;
    std::shared_ptr<pairing::PendingPairings> pending_pairings;
    std::shared_ptr<obs::CredentialStore> credentials;  // the OBS password's store (Secret Service)
    std::shared_ptr<transport::ContentMemory> content;  // the deck as last read, between changes
};

}  // namespace qv
