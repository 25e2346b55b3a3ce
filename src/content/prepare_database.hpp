// Start-up's database step: a usable, migrated database that holds at least one page.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::content {

namespace asio = boost::asio;

// The error is the complete fatal start-up text; the caller only prints it and ends the process.
asio::awaitable<Result<db::DbPool>> prepare_database(std::string path);

}  // namespace qv::content
