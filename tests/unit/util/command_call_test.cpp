/*
 * Checks how a command call gets its answer. dispatch_call hands the call and a Reply to a
 * handler; the handler answers through the Reply and returns true, or returns false for a name it
 * does not know, or throws. In the last two cases the dispatcher sends the failure itself.
 * RecordingReply collects what reaches the page's side, so the tests can see both the content and
 * the number of answers.
 */
#include "util/command_call.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qv {
namespace {

struct Answer {
    bool ok;
    std::string text;
    bool operator==(const Answer&) const = default;
};

struct RecordingReply {
    std::vector<Answer> answers;
    // The lambda keeps a pointer to this object, so a copied or moved RecordingReply would still
    // write into the answers of the first one. The tests build it in place for that reason.
    Reply reply{[this](bool ok, std::string text) { answers.push_back({ok, std::move(text)}); }};
};

TEST(Reply, AnswersOnceAndRefusesResultsThatAreNotJson) {
    {
        RecordingReply r;
        // Copies share the answered state: the first answer through either one counts, and later
        // calls on both are dropped.
        Reply copy = r.reply;
        copy.resolve(R"({"a":[1,2]})");
        r.reply.reject("later");
        copy.resolve("null");
        EXPECT_TRUE(r.reply.answered());
        EXPECT_EQ(r.answers, (std::vector<Answer>{{true, R"({"a":[1,2]})"}}));
    }
    {
        RecordingReply r;
        // A success whose text is not JSON is turned into a failure, so the receiver can parse any
        // successful answer.
        r.reply.resolve("{not json");
        EXPECT_EQ(r.answers,
                  (std::vector<Answer>{{false, "the command answered with text that is not JSON"}}));
    }
    {
        RecordingReply r;
        r.reply.answer(Result<std::string>(fail("solicitud no encontrada")));
        EXPECT_EQ(r.answers, (std::vector<Answer>{{false, "solicitud no encontrada"}}));
    }
}

TEST(DispatchCall, UnknownNamesAndThrowingHandlersAreAnsweredByTheBridge) {
    std::vector<std::string> seen;
    const CommandHandler handler = [&](const CallOrigin& origin, const std::string& cmd, const json& args,
                                       Reply reply) {
        seen.push_back(origin.window_label + " " + cmd + " " + args.dump());
        if (cmd == "echo") {
            reply.resolve(args.dump());
            return true;
        }
        if (cmd == "boom") throw std::runtime_error("roto");
        return false;
    };
    struct Case {
        const char* cmd;
        Answer answer;
    };
    const Case cases[] = {
        {"echo", {true, R"({"k":1})"}},
        {"List_devices", {false, "Command List_devices not found"}},
        {"echo ", {false, "Command echo  not found"}},  // the name exactly as sent
        {"boom", {false, "error de ejecución: roto"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        RecordingReply r;
        dispatch_call(handler, CallOrigin{"main", "quorvane://localhost/dashboard.html"}, c.cmd,
                      json::parse(R"({"k":1})"), r.reply);
        EXPECT_EQ(r.answers, (std::vector<Answer>{c.answer}));
    }
    // All four calls reached the handler, the unknown names included; the dispatcher has no list
    // of names of its own.
    EXPECT_EQ(seen.size(), 4u);
    // An empty handler must not be called; the call is answered as if the name were unknown.
    RecordingReply none;
    dispatch_call(CommandHandler{}, CallOrigin{}, "x", json::object(), none.reply);
    EXPECT_EQ(none.answers, (std::vector<Answer>{{false, "Command x not found"}}));
}

}  // namespace
}  // namespace qv
