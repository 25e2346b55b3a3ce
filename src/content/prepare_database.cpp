/*
 * Opens the database first, then ensures a default page, and stops at the first failure, wrapping
 * its error in the text for the step that failed.
 */
#include "content/prepare_database.hpp"

#include "content/content.hpp"
#include "db/database.hpp"
#include "util/texts.hpp"

namespace qv::content {

asio::awaitable<Result<db::DbPool>> prepare_database(std::string path) {
    auto pool = co_await db::init_database(std::move(path));
    if (!pool) co_return fail(texts::database_init_failed(pool.error()));
    auto page = co_await ensure_default_page(*pool);
    if (!page) co_return fail(texts::default_page_failed(page.error()));
    co_return std::move(*pool);
}

}  // namespace qv::content
