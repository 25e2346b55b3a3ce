// The frame reader never reads database rows, but the record code it shares does: these stand-ins let
// the fuzz target link without the database layer.
#include <cstdlib>

#include "db/db_pool.hpp"

namespace qv::db {

Result<std::int64_t> read_int64(const Row&, std::string_view) {
    std::abort();
}
Result<std::string> read_text(const Row&, std::string_view) {
    std::abort();
}
Result<std::optional<std::string>> read_optional_text(const Row&, std::string_view) {
    std::abort();
}

Result<std::int64_t> SteppedRow::int64(int, std::string_view) const {
    std::abort();
}
Result<std::optional<std::string>> SteppedRow::optional_text(int, std::string_view) const {
    std::abort();
}
Result<std::string> SteppedRow::text(int, std::string_view) const {
    std::abort();
}

}  // namespace qv::db
