// The shared record of a hub for tests. It starts with what every hub has from its first moment (the
// database, the blocking pool, the phone-page address and the map of connected phones); a test then sets
// only the members its code reads, and the rest stay empty. This is the one place in the tests that names
// every member, so a member added to the record is added here once.
#pragma once

#include <memory>
#include <utility>

#include "app/app_state.hpp"
#include "db/db_pool.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"

namespace qv::test_support {

inline constexpr const char* kTestBaseUrl = "http://127.0.0.1:1430";

inline std::shared_ptr<AppState> make_test_hub(db::DbPool pool, BlockingPool& blocking) {
    return std::make_shared<AppState>(AppState{
        .app = nullptr,
        .pairing_token = "",
        .base_url = kTestBaseUrl,
        .mdns = nullptr,
        .pool = std::move(pool),
        .blocking = &blocking,
        .connected_devices = transport::new_connected_devices(),
        .actions = nullptr,
        .http = nullptr,
        .monitor_state = nullptr,
        .monitor_targets = nullptr,
        .discord = nullptr,
        .pending_execs = nullptr,
        .pending_pairings = nullptr,
        .credentials = nullptr,
        .content = transport::new_content_memory(),
    });
}

}  // namespace qv::test_support
