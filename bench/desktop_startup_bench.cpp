// How long the whole hub takes from launch until phones can connect ("[server] escuchando en …"), and how
// much memory it holds once idle: the process and everything it started (the web view's processes
// included), as a user's task manager would add it up. Each run gets its own virtual display, home and
// loopback-only network namespace.
//
// Arguments, if any, are other builds of the hub to compare with (e.g. a copy kept from before a change):
// their runs alternate with this build's, so that all of them see the same load on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hub_process.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 5;
constexpr auto kIdle = 10s;  // the web view settles after its first page load
constexpr auto kHangGuard = 90s;

// Resident memory counts a shared library in every process that maps it; the proportional figure splits
// shared pages among them, so the tree's sum of it is what the hub really costs.
struct TreeMemory {
    long rss_kib = 0;
    long pss_kib = 0;
    std::map<std::string, std::pair<long, long>> by_name;  // rss, pss (kiB) per executable name
};

long field_kib(const std::string& file, const std::string& field) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

TreeMemory tree_memory(pid_t root) {
    const auto all = qv::bench::process_parents();
    TreeMemory memory;
    for (const auto& [pid, parent] : all) {
        if (!qv::bench::descends_from(pid, root, all)) continue;
        const std::string dir = "/proc/" + std::to_string(pid);
        const long rss = field_kib(dir + "/status", "VmRSS");
        const long pss = field_kib(dir + "/smaps_rollup", "Pss");
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        memory.rss_kib += rss;
        memory.pss_kib += pss;
        memory.by_name[name].first += rss;
        memory.by_name[name].second += pss;
    }
    return memory;
}

struct Run {
    double start_ms = -1;
    TreeMemory memory;
};

// One launch on a fresh home (or the given one, to start over an existing database).
Run run_once(const fs::path& home, const char* binary) {
    qv::test_x::XServer display(1280, 800);
    Run run;
    if (display.name().empty()) return run;
    const auto started = Clock::now();
    auto hub = qv::bench::start_hub({.argv = {NETNS_RUN, binary, "--minimized"},
                                     .home = home,
                                     .env = {{"DISPLAY", display.name()}},
                                     .stderr_file = {}},
                                    kHangGuard);
    if (hub.listening) {
        run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::this_thread::sleep_for(kIdle);
        run.memory = tree_memory(hub.group);
    }
    qv::bench::stop_hub(hub);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> binaries = {VELMORAN_BINARY};
    for (int i = 1; i < argc; ++i) binaries.push_back(argv[i]);
    struct Kind {
        const char* label;
        bool fresh;  // empty data folder: the database is created and migrated
    };
    const Kind kinds[] = {{"primer arranque (sin datos)", true}, {"arranque con datos", false}};
    std::vector<fs::path> kept;  // one home per build: each leaves a database behind for the runs with data
    for (const char* binary : binaries) {
        std::string pattern = (fs::temp_directory_path() / "qv-startup-bench-XXXXXX").string();
        kept.push_back(::mkdtemp(pattern.data()));
        run_once(kept.back(), binary);
    }
    int failures = 0;
    for (const auto& kind : kinds) {
        struct Series {
            std::vector<double> times, rss, pss;
            Run last;
        };
        std::vector<Series> series(binaries.size());
        for (int i = 0; i < kRuns; ++i) {
            for (std::size_t b = 0; b < binaries.size(); ++b) {
                fs::path home = kept[b];
                if (kind.fresh) {
                    std::string fresh = (fs::temp_directory_path() / "qv-startup-bench-XXXXXX").string();
                    home = ::mkdtemp(fresh.data());
                }
                Run run = run_once(home, binaries[b]);
                if (kind.fresh) fs::remove_all(home);
                if (run.start_ms < 0) {
                    ++failures;
                    continue;
                }
                series[b].times.push_back(run.start_ms);
                series[b].rss.push_back(static_cast<double>(run.memory.rss_kib) / 1024.0);
                series[b].pss.push_back(static_cast<double>(run.memory.pss_kib) / 1024.0);
                series[b].last = std::move(run);
            }
        }
        for (std::size_t b = 0; b < binaries.size(); ++b) {
            const Series& s = series[b];
            std::printf("%s, %s: %zu ejecuciones\n", kind.label, binaries[b], s.times.size());
            if (s.times.empty()) continue;
            std::printf("  hasta \"[server] escuchando en …\": mediana %.0f ms, mín %.0f ms, máx %.0f ms\n",
                        median(s.times), *std::min_element(s.times.begin(), s.times.end()),
                        *std::max_element(s.times.begin(), s.times.end()));
            std::printf(
                "  memoria en reposo (árbol de procesos): residente %.1f MiB, proporcional %.1f MiB "
                "(medianas)\n",
                median(s.rss), median(s.pss));
            for (const auto& [name, kib] : s.last.memory.by_name)
                std::printf("    %-20s residente %7.1f MiB, proporcional %7.1f MiB\n", name.c_str(),
                            static_cast<double>(kib.first) / 1024.0,
                            static_cast<double>(kib.second) / 1024.0);
        }
    }
    for (const auto& home : kept) fs::remove_all(home);
    return failures == 0 ? 0 : 1;
}
