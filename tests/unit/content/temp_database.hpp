// A migrated database in a fresh temporary directory, with a run time to drive its coroutines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.hpp"
#include "db/db_pool.hpp"
#include "support/temp_dir.hpp"
#include "util/runtime.hpp"

namespace qv::test_support {

class TempDatabase {
  public:
    TempDatabase() : dir_(make_temp_dir("qv-content-")), path_((dir_ / "velmoran.db").string()) {}
    ~TempDatabase() {
        if (pool_) run_sync(rt_.executor(), pool_->close());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Opens (and migrates) the file; call once.
    db::DbPool& open() {
        auto pool = run_sync(rt_.executor(), db::open_database(path_));
        if (!pool) throw std::runtime_error(pool.error());
        pool_.emplace(std::move(*pool));
        return *pool_;
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        return run_sync(rt_.executor(), std::move(task));
    }

    // Raw statements for setting up and inspecting a case.
    void exec(const std::string& sql, db::Params params = {}) {
        const auto done = run(pool_->execute(sql, std::move(params)));
        if (!done) throw std::runtime_error(sql + ": " + done.error());
    }
    std::vector<db::Row> rows(const std::string& sql, db::Params params = {}) {
        auto rows = run(pool_->fetch_all(sql, std::move(params)));
        if (!rows) throw std::runtime_error(sql + ": " + rows.error());
        return std::move(*rows);
    }

    Runtime& runtime() { return rt_; }
    const std::string& path() const { return path_; }
    const std::filesystem::path& dir() const { return dir_; }
    db::DbPool& pool() { return *pool_; }

  private:
    Runtime rt_{2};
    std::filesystem::path dir_;
    std::string path_;
    std::optional<db::DbPool> pool_;
};

}  // namespace qv::test_support
