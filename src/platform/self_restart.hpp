// Restarting the program: a new process that starts only once this one has ended (so it never meets
// this process still holding the single-instance lock, the port or the database), and the request to
// end this process as a stop signal would.
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace qv::platform {

// Leaves behind a waiting copy of this process that, once this process has ended, becomes `program`
// with this process's arguments (its name replaced by `program`) and environment. It holds none of
// this process's descriptors but the standard streams.
Outcome start_after_this_process(const std::filesystem::path& program);

// Sends this process SIGTERM, which the program answers by ending as its tray's quit item does.
void end_this_process();

}  // namespace qv::platform
