// How long one full content load takes on a large deck (50 pages of 32 buttons): phones get it after
// every change, so it must stay well under a frame of the phone's UI.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "content/content.hpp"
#include "content/deck_changes.hpp"
#include "db/database.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"

namespace {

using namespace qv;

constexpr int kPages = 50;
constexpr int kButtonsPerPage = 32;

const char* const kActions[][2] = {
    {"shortcut", R"({"keys":["ctrl","shift","m"]})"},
    {"open_url", R"({"target":"https://www.youtube.com/watch?v=dQw4w9WgXcQ"})"},
    {"launch", R"({"target":"/usr/bin/firefox","args":["--new-window","https://example.org/panel"]})"},
    {"media", R"({"key":"play_pause"})"},
    {"volume", R"({"direction":"up","step":5,"session":"Spotify"})"},
    {"type_text", R"({"text":"Hola, ¿qué tal? Vuelvo en cinco minutos."})"},
    {"macro", R"({"steps":[{"type":"shortcut","keys":["ctrl","c"]},{"type":"delay","ms":120},)"
              R"({"type":"shortcut","keys":["ctrl","v"]}]})"},
    {"none", "{}"},
};

asio::awaitable<Result<db::DbPool>> fill(std::string path) {
    auto pool = co_await db::open_database(path);
    if (!pool) co_return pool;
    // One transaction for the seeding only; the measured loads run as the hub runs them.
    auto connection = co_await pool->acquire();
    if (!connection) co_return connection.failure();
    if (auto begun = co_await connection->begin(); !begun) co_return begun.failure();
    for (int p = 0; p < kPages; ++p) {
        const std::string page_id = ids::new_id_text();
        db::Params page_params = {page_id, "Página " + std::to_string(p + 1) + " · Streaming",
                                  std::int64_t{p}};
        auto page = co_await connection->execute(
            "INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?2, 4, 8, ?3)",
            std::move(page_params));
        if (!page) co_return page.failure();
        for (int b = 0; b < kButtonsPerPage; ++b) {
            const auto& action = kActions[(p + b) % std::size(kActions)];
            db::Params params = {ids::new_id_text(),
                                 page_id,
                                 "Botón " + std::to_string(b + 1) + " — " + action[0],
                                 b % 3 == 0 ? db::Value() : db::Value(std::string("mdi:play-circle-outline")),
                                 b % 4 == 0 ? db::Value() : db::Value(std::string("#1e88e5")),
                                 std::int64_t{b},
                                 std::string(action[0]),
                                 std::string(action[1]),
                                 b % 5 == 0 ? db::Value(std::string("spotify")) : db::Value()};
            auto button = co_await connection->execute(
                "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data, "
                "state_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                std::move(params));
            if (!button) co_return button.failure();
        }
    }
    if (auto committed = co_await connection->commit(); !committed) co_return committed.failure();
    co_return std::move(*pool);
}

// A seeded database in a temporary directory for the length of one benchmark.
class Deck {
  public:
    Deck() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        auto pool = run_sync(rt_.executor(), fill((dir_ / "velmoran.db").string()));
        if (!pool) throw std::runtime_error(pool.error());
        pool_.emplace(std::move(*pool));
    }
    ~Deck() {
        run_sync(rt_.executor(), pool_->close());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Runtime& runtime() { return rt_; }
    db::DbPool& pool() { return *pool_; }

  private:
    Runtime rt_{2};
    std::filesystem::path dir_;
    std::optional<db::DbPool> pool_;
};

// The whole load as phones trigger it: both queries through the pool, rows read into records.
void BM_LoadState(benchmark::State& state) {
    Deck deck;
    std::size_t buttons = 0;
    for (auto _ : state) {
        auto loaded = run_sync(deck.runtime().executor(), content::load_state(deck.pool()));
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        buttons = loaded->buttons.size();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["buttons"] = static_cast<double>(buttons);
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read the hub makes straight after each change it commits: one worker job, records and the
// serialised message made once. The change itself (a relabel) is not timed.
void BM_ReloadAfterChange(benchmark::State& state) {
    Deck deck;
    const auto memory = transport::new_content_memory();
    auto button =
        run_sync(deck.runtime().executor(), deck.pool().fetch_scalar("SELECT id FROM buttons LIMIT 1"));
    if (!button) throw std::runtime_error(button.error());
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db::Params params = {"Botón cambiado " + std::to_string(++round), *button};
        auto changed =
            run_sync(deck.runtime().executor(),
                     deck.pool().execute("UPDATE buttons SET label = ?1 WHERE id = ?2", std::move(params)));
        if (!changed) throw std::runtime_error(changed.error());
        state.ResumeTiming();
        auto held = run_sync(deck.runtime().executor(), memory->reload(deck.pool()));
        if (!held->readable()) {
            state.SkipWithError(held->error().c_str());
            break;
        }
        benchmark::DoNotOptimize(held);
    }
}
BENCHMARK(BM_ReloadAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// A phone's change as the phones wait for it: applied to the deck in memory, serialised and handed to
// the phones (none here). The database write that follows is waited for outside the timing.
void BM_ChangeInMemory(benchmark::State& state) {
    Deck deck;
    const auto memory = transport::new_content_memory();
    const auto phones = transport::new_connected_devices();
    auto button =
        run_sync(deck.runtime().executor(), deck.pool().fetch_scalar("SELECT id FROM buttons LIMIT 1"));
    if (!button) throw std::runtime_error(button.error());
    const auto id = std::get<std::string>(*button);
    (void)run_sync(deck.runtime().executor(), memory->reload(deck.pool()));
    std::int64_t round = 0;
    for (auto _ : state) {
        content::DeckChange change = content::change::UpdateButton{
            id, "Botón cambiado " + std::to_string(++round), {}, {}, {}, {}, {}, {}};
        run_sync(deck.runtime().executor(), memory->change(deck.pool(), phones, std::move(change)));
        state.PauseTiming();
        run_sync(deck.runtime().executor(), memory->settled());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChangeInMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Every other load (a press, a request for the deck, a phone's registration): what is held.
void BM_LoadFromMemory(benchmark::State& state) {
    Deck deck;
    const auto memory = transport::new_content_memory();
    (void)run_sync(deck.runtime().executor(), memory->reload(deck.pool()));
    for (auto _ : state) {
        auto held = run_sync(deck.runtime().executor(), memory->current(deck.pool()));
        benchmark::DoNotOptimize(held);
    }
}
BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Only the record readers' share of it: the button rows fetched once, read again and again.
void BM_ReadButtonRows(benchmark::State& state) {
    Deck deck;
    auto rows =
        run_sync(deck.runtime().executor(),
                 deck.pool().fetch_all("SELECT id, page_id, label, icon, color, position, action_type, "
                                       "action_data, state_key FROM buttons ORDER BY position ASC"));
    if (!rows) throw std::runtime_error(rows.error());
    for (auto _ : state) {
        std::vector<content::Button> buttons;
        buttons.reserve(rows->size());
        for (const auto& row : *rows) buttons.push_back(*content::button_from_row(row));
        benchmark::DoNotOptimize(buttons);
    }
}
BENCHMARK(BM_ReadButtonRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
