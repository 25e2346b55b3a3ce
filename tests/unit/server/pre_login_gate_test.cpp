#include "server/pre_login_gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/texts.hpp"

namespace qv::server {
namespace {

using Lines = std::vector<std::string>;

TEST(PreLoginGate, AdmitsUpToTheCapsAndFreesAPlaceWithEachPass) {
    enum class Do { admit, release, end };
    struct Step {
        Do what;
        const char* peer;
        bool admitted;  // for admit
        std::size_t total;
        std::size_t from_peer;
    };
    // Two places per peer, three in all. Passes are kept per peer in the order they were given.
    const Step steps[] = {
        {Do::admit, "10.0.0.1", true, 1, 1},
        {Do::admit, "10.0.0.1", true, 2, 2},
        {Do::admit, "10.0.0.1", false, 2, 2},   // its share is full
        {Do::release, "10.0.0.1", true, 1, 1},  // a login
        {Do::admit, "10.0.0.2", true, 2, 1},
        {Do::admit, "10.0.0.3", true, 3, 1},
        {Do::admit, "10.0.0.3", false, 3, 1},  // everyone's places are taken, none holds more than it
        {Do::end, "10.0.0.3", true, 2, 0},     // a connection that ends
        {Do::release, "10.0.0.1", true, 1, 0},
        {Do::admit, "10.0.0.1", true, 2, 1},
    };
    Lines lines;
    PreLoginLimits limits;
    limits.per_peer = 2;
    limits.total = 3;
    auto gate = PreLoginGate::make(limits, [&](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::pair<std::string, PreLoginPass>> passes;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(&step - steps) + " " + step.peer);
        switch (step.what) {
            case Do::admit: {
                auto pass = gate->admit(step.peer);
                EXPECT_EQ(pass.has_value(), step.admitted);
                if (pass) passes.emplace_back(step.peer, std::move(*pass));
                break;
            }
            case Do::release:
            case Do::end:
                for (auto it = passes.begin(); it != passes.end(); ++it) {
                    if (it->first != step.peer) continue;
                    if (step.what == Do::release) it->second.release();
                    passes.erase(it);  // released again by its destructor: counted once
                    break;
                }
                break;
        }
        EXPECT_EQ(gate->waiting(), step.total);
        EXPECT_EQ(gate->waiting_from(step.peer), step.from_peer);
    }
    EXPECT_EQ(lines, (Lines{texts::peer_over_cap("10.0.0.1", 2), texts::everyone_over_cap("10.0.0.3", 3)}));
    passes.clear();
    EXPECT_EQ(gate->waiting(), 0u);
}

TEST(PreLoginGate, WhenAllIsTakenANewcomerTakesTheOldestPlaceOfTheAddressHoldingMost) {
    struct Step {
        const char* peer;
        const char* closed;  // the connection closed to make room: its step's label; "" for none
        bool admitted;
        std::size_t from_a, from_b, from_c;
    };
    // Three places per peer, four in all. Labels: the peer and its how-manieth connection ("a1").
    const Step steps[] = {
        {"a", "", true, 1, 0, 0},   {"a", "", true, 2, 0, 0},   {"a", "", true, 3, 0, 0},
        {"b", "", true, 3, 1, 0},   {"c", "a1", true, 2, 1, 1},  // full: a holds most
        {"c", "a2", true, 1, 1, 2}, {"b", "c1", true, 1, 2, 1},  // c holds most now
        {"d", "b1", true, 1, 1, 1}, {"e", "a3", true, 0, 1, 1},  // all hold one: the oldest of them goes
        {"e", "", false, 0, 1, 1},                               // nobody holds more than e
        {"a", "c2", true, 1, 1, 0},
    };
    Lines lines;
    PreLoginLimits limits;
    limits.per_peer = 3;
    limits.total = 4;
    auto gate = PreLoginGate::make(limits, [&](std::string_view line) { lines.emplace_back(line); });
    std::map<std::string, PreLoginPass> passes;
    std::map<std::string, int> opened;
    std::vector<std::string> closed;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(&step - steps) + " " + step.peer);
        closed.clear();
        auto pass = gate->admit(step.peer);
        ASSERT_EQ(pass.has_value(), step.admitted);
        if (pass) {
            const std::string label = step.peer + std::to_string(++opened[step.peer]);
            pass->on_taken([&closed, label] { closed.push_back(label); });
            passes.emplace(label, std::move(*pass));
        }
        EXPECT_EQ(closed, std::string(step.closed).empty() ? Lines{} : Lines{step.closed});
        EXPECT_EQ(gate->waiting_from("a"), step.from_a);
        EXPECT_EQ(gate->waiting_from("b"), step.from_b);
        EXPECT_EQ(gate->waiting_from("c"), step.from_c);
        EXPECT_EQ(gate->waiting(), std::min<std::size_t>(4, static_cast<std::size_t>(&step - steps) + 1));
    }
    EXPECT_EQ(lines, (Lines{texts::pre_login_place_taken("a", "c"), texts::everyone_over_cap("e", 4)}));

    // A taken place is gone already: its connection's end frees nothing more, and it is never closed
    // again.
    closed.clear();
    passes.erase("a1");
    passes.erase("b1");
    EXPECT_EQ(gate->waiting(), 4u);
    passes.erase("e1");
    EXPECT_EQ(gate->waiting(), 3u);
    EXPECT_EQ(gate->waiting_from("e"), 0u);
    EXPECT_TRUE(gate->admit("f"));
    EXPECT_TRUE(closed.empty());
}

TEST(PreLoginGate, APassMovedOnCountsOnce) {
    auto gate = PreLoginGate::make({}, nullptr);
    std::optional<PreLoginPass> first = gate->admit("10.0.0.1");
    ASSERT_TRUE(first);
    PreLoginPass moved = std::move(*first);
    first.reset();
    EXPECT_EQ(gate->waiting(), 1u);
    PreLoginPass other = std::move(*gate->admit("10.0.0.2"));
    other = std::move(moved);  // the place of 10.0.0.2 is given up, the moved one kept
    EXPECT_EQ(gate->waiting(), 1u);
    EXPECT_EQ(gate->waiting_from("10.0.0.1"), 1u);
    EXPECT_EQ(other.peer(), "10.0.0.1");
    other.release();
    other.release();
    EXPECT_EQ(gate->waiting(), 0u);
}

TEST(PreLoginGate, NamesThePeerAndTheLimitInItsLines) {
    struct Case {
        const char* name;
        void (*note)(const PreLoginPass&);
        std::string line;
    };
    const Case cases[] = {
        {"hello", [](const PreLoginPass& p) { p.note_hello_late(); },
         "[ws] conexión de 10.0.0.1 cerrada: no envió el saludo en 10 s"},
        {"message late", [](const PreLoginPass& p) { p.note_message_late(); },
         "[ws] conexión de 10.0.0.1 cerrada: un mensaje anterior al inicio de sesión no terminó de llegar en "
         "250 ms"},
        {"message too large", [](const PreLoginPass& p) { p.note_message_too_large(); },
         "[ws] conexión de 10.0.0.1 cerrada: mensaje de más de 4096 bytes antes de iniciar sesión"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        PreLoginLimits limits;
        limits.message = std::chrono::milliseconds(250);
        auto gate = PreLoginGate::make(limits, [&](std::string_view line) { lines.emplace_back(line); });
        auto pass = gate->admit("10.0.0.1");
        ASSERT_TRUE(pass);
        c.note(*pass);
        c.note(*pass);  // a repeat soon after is held back
        EXPECT_EQ(lines, Lines{c.line});
    }
}

}  // namespace
}  // namespace qv::server
