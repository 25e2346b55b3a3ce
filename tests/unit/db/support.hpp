// Shared helpers for the database tests: a private temporary folder and a way to run coroutines.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/db_pool.hpp"
#include "support/temp_dir.hpp"
#include "util/runtime.hpp"

namespace qv::db::testing {

using test_support::TempDir;

// Replaces what the file held. Binary mode keeps every byte as given.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result type follows from the task, so callers get the coroutine's value directly.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
    return run_sync(runtime.executor(), std::move(task));
}

// One column of one row as text, for compact comparisons.
inline std::string show(const Value& value) {
    // The case numbers follow the order of the alternatives in Value, so reordering them there
    // breaks this switch. Doubles get six decimals, 0.5 becoming 0.500000, and a blob shows only
    // its size.
    switch (value.index()) {
        case 0:
            return "NULL";
        case 1:
            return std::to_string(std::get<std::int64_t>(value));
        case 2:
            return std::to_string(std::get<double>(value));
        case 3:
            return std::get<std::string>(value);
        default:
            return "blob:" + std::to_string(std::get<Blob>(value).bytes.size());
    }
}

inline std::string show(const Row& row) {
    std::string text;
    // The separator goes before every column but the first: 1 and init become 1|init.
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + show(row.at(i));
    return text;
}

inline std::vector<std::string> show(const std::vector<Row>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back(show(row));
    return lines;
}

}  // namespace qv::db::testing
