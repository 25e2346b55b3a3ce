/*
 * Checks the sign-in callback without a socket: request lines go straight into route_oauth_request
 * with a code slot, and the checks look at both the answers and the code the slot let through.
 * SlotProbe owns the two ends of that one-shot channel; all requests must be made before
 * delivered(), which destroys the slot to read the result. The other tests inspect the bytes of
 * the fixed answer page and the state parsed out of a sign-in address.
 */
#include "oauth/oauth_callback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "util/runtime.hpp"

namespace qv::oauth {
namespace {

// A slot whose code channel can be read back at once: the value delivered, if any.
class SlotProbe {
  public:
    // Without an expected state the slot accepts a code whatever state comes with it.
    explicit SlotProbe(std::optional<std::string> expected_state = std::nullopt) {
        auto [sender, receiver] = net::make_one_shot<std::string>(io_.get_executor());
        receiver_.emplace(std::move(receiver));
        slot_.emplace(std::move(sender), std::move(expected_state));
    }
    OauthCodeSlot& slot() { return *slot_; }
    // Ends the slot first: a sender still in it is dropped, so the wait ends at once either way.
    std::optional<std::string> delivered() {
        slot_.reset();
        std::optional<std::string> value;
        asio::co_spawn(
            io_,
            [](net::OneShotReceiver<std::string>& r) -> asio::awaitable<std::optional<std::string>> {
                auto got = co_await r.receive_for(std::chrono::seconds(30));
                co_return got.value;
            }(*receiver_),
            [&value](std::exception_ptr, std::optional<std::string> got) { value = std::move(got); });
        io_.run();
        // run() leaves the context stopped once its work is done; without restart() a later run()
        // would return at once and do nothing.
        io_.restart();
        return value;
    }

  private:
    asio::io_context io_;
    std::optional<net::OneShotReceiver<std::string>> receiver_;
    std::optional<OauthCodeSlot> slot_;
};

TEST(OauthCallback, TheAnswerPageNamesThisProgramAndDrawsItsTick) {
    const std::string page(kOauthAnswerPage);
    EXPECT_NE(page.find("Sesi\xC3\xB3n iniciada</h2>"), std::string::npos);
    // The literal is split after \xB1 because a hex escape takes every hex digit that follows, and
    // the next letter is an a.
    EXPECT_NE(page.find("<p>Ya puedes volver a Quorvane. Puedes cerrar esta pesta\xC3\xB1"
                        "a.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    // Nothing beyond the accented letters of its Spanish words, which every font has: a character a font
    // may lack shows as an empty box.
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto byte = static_cast<unsigned char>(page[i]);
        if (byte < 0x80) continue;
        EXPECT_EQ(byte, 0xC3) << "a character outside Latin-1 at byte " << i;
        // Steps over the second byte of the pair: ñ is C3 B1, and B1 checked on its own would fail
        // the comparison.
        ++i;
    }
}

TEST(OauthCallback, RoutesRequestsAndHandsOverTheFirstAcceptedCode) {
    struct Case {
        const char* name;
        std::optional<std::string> expected_state;
        std::vector<std::pair<const char*, const char*>> requests;  // method, target
        std::vector<unsigned> statuses;
        // No value and an empty string differ here: a request without code delivers nothing, while
        // code= or a bare code delivers an empty one.
        std::optional<std::string> delivered;
    };
    const std::optional<std::string> none;
    // Codes are form-decoded: in a%2Fb+c%zz the %2F turns into a slash and the plus into a blank,
    // while %zz is no valid escape and stays. The path must match exactly, case included, and a
    // code refused for its state leaves the slot open for a later right one.
    const Case cases[] = {
        {"code and state", none, {{"GET", "/callback?code=abc&state=xyz"}}, {200}, "abc"},
        {"no code", none, {{"GET", "/callback?error=access_denied"}, {"GET", "/callback"}}, {200, 200}, none},
        {"empty code", none, {{"GET", "/callback?code="}}, {200}, ""},
        {"bare key", none, {{"GET", "/callback?code"}}, {200}, ""},
        {"form encoding", none, {{"GET", "/callback?code=a%2Fb+c%zz"}}, {200}, "a/b c%zz"},
        {"second code ignored",
         none,
         {{"GET", "/callback?code=1"}, {"GET", "/callback?code=2"}},
         {200, 200},
         "1"},
        {"other paths and methods",
         none,
         {{"POST", "/callback?code=p"},
          {"HEAD", "/callback?code=h"},
          {"GET", "/"},
          {"GET", "/callback/x?code=x"},
          {"GET", "/Callback?code=c"}},
         {405, 405, 404, 404, 404},
         none},
        {"state must match",
         "xyz",
         {{"GET", "/callback?code=evil&state=abc"},
          {"GET", "/callback?code=evil"},
          {"GET", "/callback?code=ok&state=xyz"}},
         {200, 200, 200},
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlotProbe probe(c.expected_state);
        std::vector<unsigned> statuses;
        for (const auto& [method, target] : c.requests) {
            const auto answer = route_oauth_request(probe.slot(), method, target);
            statuses.push_back(answer.status);
            if (answer.status == 200) {
                // The page is the same for a taken, missing or refused code, so the answer doesn't
                // tell them apart.
                EXPECT_EQ(answer.body, kOauthAnswerPage);
                EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
            } else {
                EXPECT_TRUE(answer.body.empty());
                EXPECT_EQ(answer.allow_get, answer.status == 405);
            }
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(probe.delivered(), c.delivered);
    }
}

TEST(OauthCallback, ReadsTheStateOfTheSignInAddress) {
    struct Case {
        const char* url;
        std::optional<std::string> state;
    };
    // The fragment is cut off before the state is decoded: a%2Bb+c#state=other gives a+b c. No
    // state in the query gives no value, while state= gives an empty string.
    const Case cases[] = {
        {"https://auth.example/authorize?client_id=q&state=xyz&redirect_uri=x", "xyz"},
        {"https://auth.example/authorize?state=a%2Bb+c#state=other", "a+b c"},
        {"https://auth.example/authorize?client_id=q", std::nullopt},
        {"https://auth.example/authorize#state=xyz", std::nullopt},
        {"https://auth.example/authorize?state=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(state_of_address(c.url), c.state);
    }
}

}  // namespace
}  // namespace qv::oauth
