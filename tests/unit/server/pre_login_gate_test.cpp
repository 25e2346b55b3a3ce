#include "server/pre_login_gate.hpp"

#include <gtest/gtest.h>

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
        {Do::admit, "10.0.0.1", false, 2, 2},  // its share is full
        {Do::admit, "10.0.0.2", true, 3, 1},
        {Do::admit, "10.0.0.3", false, 3, 0},   // everyone's places are taken
        {Do::release, "10.0.0.1", true, 2, 1},  // a login
        {Do::admit, "10.0.0.3", true, 3, 1},
        {Do::end, "10.0.0.3", true, 2, 0},  // a connection that ends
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
