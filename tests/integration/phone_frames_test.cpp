// What a phone's socket carries, byte for byte: phone connections served in-process on 127.0.0.1 and
// read by plain TCP clients that speak WebSocket themselves, so that every frame is seen as it is sent.
#include "server/phone_connection.hpp"
#include "server/pre_login_gate.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/setup.hpp"
#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "net/http_client.hpp"
#include "obs/fake/credential_store.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/fake/platform.hpp"
#include "support/hub.hpp"
#include "unit/content/temp_database.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "webhook/pending_execs.hpp"

namespace qv::server {
namespace {

using tcp = asio::ip::tcp;
using boost::system::error_code;

// The hub stores one device row per index and the test opens one client per index, so token(i) has
// to give the same text on both sides. Two phones are the least that would let a broadcast be
// compared.
constexpr int kPhones = 3;
// Ten pages of 24 make 240 buttons, the count the test expects to parse back from a state. Each
// page is stored with 4 rows and 6 columns, which 24 buttons fill exactly.
constexpr int kPages = 10;
constexpr int kButtonsPerPage = 24;  // the deck's text is far larger than one 4 KiB write

// Adding 10 keeps the suffix at two digits for phones 0 to 89, so tokens differ but stay 32
// characters long: phone 0 ends in "10", phone 2 in "12".
std::string token(int phone) {
    return std::string(30, 'a') + std::to_string(10 + phone);
}

// Runs detached, one coroutine per accepted socket. The parameters are taken by value so that the
// coroutine's frame owns the socket and a share of the state while accept_phones goes on to the
// next client.
asio::awaitable<void> upgrade(tcp::socket socket, std::shared_ptr<AppState> app) {
    // A few trusted phones of one address: the default limits before login never bind here.
    static const auto gate = PreLoginGate::make(PreLoginLimits{}, [](std::string_view) {});
    // An empty result means that no place was given. Returning then destroys the socket held in
    // this frame, which closes the connection without an answer.
    auto pass = gate->admit("127.0.0.1");
    if (!pass) co_return;
    PhoneSocket ws(std::move(socket));
    // as_tuple hands the error back as a value instead of throwing, so a failed handshake ends
    // this one connection quietly.
    auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await serve_phone_connection(std::move(ws), std::move(app), std::move(*pass));
}

// Loops until an accept fails. Closing the acceptor completes the pending accept with an error,
// which is how ~DeckHub ends the loop. The acceptor is held by reference, so it must outlive the
// waiting accept.
asio::awaitable<void> accept_phones(tcp::acceptor& acceptor, std::shared_ptr<AppState> app,
                                    asio::any_io_executor io) {
    for (;;) {
        // Passing io binds the new socket to that executor; without it the socket would inherit
        // the acceptor's strand and each phone would be served there.
        auto [ec, socket] = co_await acceptor.async_accept(io, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::co_spawn(io, upgrade(std::move(socket), app), asio::detached);
    }
}

// A hub with a deck of 10 pages of 24 buttons and three trusted phones.
class DeckHub {
  public:
    // The order matters: opening the database gives the pool and the executor, the handles go into
    // app_ before the action table is built from it, and the rows are stored before the first
    // accept, so an early client already finds the whole deck.
    DeckHub() {
        auto& pool = db.open();
        auto io = db.runtime().executor();
        app_ = test_support::make_test_hub(pool, db.runtime().blocking());
        app_->http = std::make_shared<net::HttpClient>(db.runtime().blocking());
        app_->monitor_state = std::make_shared<monitors::MonitorState>(fake.clock);
        app_->monitor_targets = std::make_shared<monitors::MonitorTargets>();
        app_->pending_execs = std::make_shared<webhook::PendingExecs>();
        app_->pending_pairings = std::make_shared<pairing::PendingPairings>();
        app_->credentials = std::make_shared<obs::FakeCredentialStore>();
        app_->actions = lib::build_action_table(fake, *app_);
        // Ids count from zero and shown names from one: button 7 of page 3 is "p3-b7" with the
        // label "Botón 8". The test changes that button by this id.
        for (int p = 0; p < kPages; ++p) {
            const std::string page = "p" + std::to_string(p);
            db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?2, 4, 6, ?3)",
                    {page, "Página " + std::to_string(p + 1), std::int64_t{p}});
            for (int b = 0; b < kButtonsPerPage; ++b)
                db.exec(
                    "INSERT INTO buttons (id, page_id, label, icon, position, action_type, action_data) "
                    "VALUES (?1, ?2, ?3, 'mdi:play-circle-outline', ?4, 'none', '{}')",
                    {page + "-b" + std::to_string(b), page, "Botón " + std::to_string(b + 1),
                     std::int64_t{b}});
        }
        // The row holds the hash of the token while the phone sends the token itself, so both must
        // come from token(i) with the same index.
        for (int i = 0; i < kPhones; ++i)
            db.exec("INSERT INTO devices (id, name, token, trusted) VALUES (?1, ?2, ?3, 1)",
                    {"d" + std::to_string(i), "Teléfono " + std::to_string(i), ids::sha256_hex(token(i))});
        // Port 0 lets the system pick a free port, read back on the next line. The strand
        // serialises the accept loop with the close that the destructor posts.
        acceptor_.emplace(asio::make_strand(io), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port_ = acceptor_->local_endpoint().port();
        asio::co_spawn(acceptor_->get_executor(), accept_phones(*acceptor_, app_, io), asio::detached);
    }

    // An acceptor may not be used from two threads at once, so the close is posted to the strand
    // its loop runs on. Waiting for the promise keeps the lambda's captured locals alive and holds
    // back the destruction of the members until the close is done.
    ~DeckHub() {
        std::promise<void> closed;
        asio::post(acceptor_->get_executor(), [&] {
            error_code ignored;
            acceptor_->close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
    }

    std::uint16_t port() const { return port_; }

    // Declared before db and so destroyed after it: the action table is built on this platform,
    // and db brings the run time that serves the phones.
    platform::FakePlatform fake;
    test_support::TempDatabase db;

  private:
    std::shared_ptr<AppState> app_;
    // An optional because an acceptor cannot be built without an executor, which is only at hand
    // in the constructor's body.
    std::optional<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
};

// One frame as it came off the wire, with nothing joined: a message sent in pieces would show up
// here as several frames, the first of them with fin false.
struct RawFrame {
    bool fin = false;
    unsigned opcode = 0;
    std::string payload;
};

// A phone that speaks WebSocket itself over a blocking socket: it sees each frame as the hub sent it.
class RawPhone {
  public:
    // Connects and upgrades with blocking calls, so io_ is never run. Once this returns, the next
    // bytes to read are WebSocket frames.
    explicit RawPhone(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Only keeps a broken test from hanging: a read that waits this long fails the test.
        const timeval guard{20, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        asio::write(socket_, asio::buffer(std::string(
                                 "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\n\r\n")));
        // read_until may buffer more than the header. Only the header's bytes are consumed;
        // whatever follows belongs to the first frames and stays in input_ for take().
        const auto head = asio::read_until(socket_, input_, "\r\n\r\n");
        std::string answer(asio::buffers_begin(input_.data()), asio::buffers_begin(input_.data()) + head);
        input_.consume(head);
        EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
    }

    // One masked text frame, as a client must send it.
    void send(const std::string& text) {
        // 0x81 is the final-fragment bit 0x80 with opcode 1, text.
        std::string frame{static_cast<char>(0x81)};
        if (text.size() < 126) {
            // The high bit announces a mask and the low seven bits hold the length: 50 characters
            // give 0xb2.
            frame += static_cast<char>(0x80 | text.size());
        } else {
            // The value 126 says that the length follows in two bytes, high byte first: 300
            // becomes 0x01 0x2c. Two bytes reach 65535, so a longer text must not be passed here.
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>((text.size() >> 8) & 0xff);
            frame += static_cast<char>(text.size() & 0xff);
        }
        // Each payload byte is XORed with the mask byte at its index modulo 4, and the receiver
        // undoes it the same way. A leading '{' (0x7b) travels as 0x69.
        const std::array<unsigned char, 4> mask{0x12, 0x34, 0x56, 0x78};
        for (unsigned char m : mask) frame += static_cast<char>(m);
        for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
        asio::write(socket_, asio::buffer(frame));
    }

    // The next frame whole; nothing when the socket ends or the guard runs out.
    std::optional<RawFrame> next() {
        std::string head = take(2);
        if (head.size() < 2) return std::nullopt;
        RawFrame frame;
        frame.fin = (head[0] & 0x80) != 0;
        frame.opcode = static_cast<unsigned>(head[0] & 0x0f);
        // The cast to unsigned char keeps a byte above 0x7f from being sign-extended. No masking
        // key is read after the length, since a server's frames carry none.
        std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (extra) {
            const std::string bytes = take(extra);
            if (bytes.size() < extra) return std::nullopt;
            length = 0;
            // Folds the length bytes high byte first: 0x4e 0x20 becomes 20000.
            for (char c : bytes) length = (length << 8) | static_cast<unsigned char>(c);
        }
        frame.payload = take(static_cast<std::size_t>(length));
        // A socket that ends inside a payload counts as no frame, so a test never compares a
        // truncated text.
        if (frame.payload.size() < length) return std::nullopt;
        return frame;
    }

  private:
    // Asks the socket only for what input_ lacks, then hands out up to count bytes. An error is
    // not reported by itself: the caller sees it as a result shorter than it asked for.
    std::string take(std::size_t count) {
        error_code ec;
        if (input_.size() < count)
            asio::read(socket_, input_, asio::transfer_exactly(count - input_.size()), ec);
        const std::size_t got = std::min(count, input_.size());
        std::string bytes(asio::buffers_begin(input_.data()), asio::buffers_begin(input_.data()) + got);
        input_.consume(got);
        return bytes;
    }

    asio::io_context io_;
    tcp::socket socket_;
    asio::streambuf input_;
};

// Compares raw text, so the order of the keys counts too. The quote after "state" keeps the
// "states" message from matching.
bool is_state(const RawFrame& frame) {
    return frame.payload.rfind(R"({"type":"state","pages":[)", 0) == 0;
}

// The whole deck, at registration and after a change, reaches each phone as one final text frame, and
// every phone gets the very same bytes.
TEST(PhoneFrames, TheDeckGoesOutAsOneFrameWithTheSameBytesForEveryPhone) {
    DeckHub hub;
    std::vector<std::unique_ptr<RawPhone>> phones;
    // Each hello goes out before any answer is read, so the hub has several registrations in hand
    // at once. The names are alike; the token tells the phones apart.
    for (int i = 0; i < kPhones; ++i) {
        phones.push_back(std::make_unique<RawPhone>(hub.port()));
        phones.back()->send(
            json{{"type", "hello"}, {"device_name", "Teléfono"}, {"device_token", token(i)}}.dump());
    }
    std::vector<std::string> registered;
    for (auto& phone : phones) {
        const auto welcome = phone->next();
        const auto state = phone->next();
        const auto states = phone->next();
        ASSERT_TRUE(welcome && state && states);
        EXPECT_EQ(welcome->payload.rfind(R"({"type":"welcome")", 0), 0u) << welcome->payload;
        EXPECT_TRUE(state->fin);
        EXPECT_EQ(state->opcode, 1u);
        EXPECT_TRUE(is_state(*state)) << state->payload.substr(0, 80);
        registered.push_back(state->payload);
    }
    // A deck above 16384 bytes gives the single-frame checks their meaning: a short one would fit
    // one write and arrive whole in any case.
    EXPECT_GT(registered.front().size(), 4096u * 4);
    for (const auto& text : registered) EXPECT_EQ(text, registered.front());

    struct Change {
        const char* name;
        std::string frame;
        std::string label;
    };
    // The same button is changed twice, so that a deck text left over from the first change would
    // lack "Otra vez" and fail the second round.
    const Change changes[] = {
        {"relabel", R"({"type":"update_button","id":"p3-b7","label":"Cambiado","action_type":"none"})",
         R"("label":"Cambiado")"},
        {"relabel again", R"({"type":"update_button","id":"p3-b7","label":"Otra vez","action_type":"none"})",
         R"("label":"Otra vez")"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // The editing phone is read like the others below, since a change is broadcast to its
        // sender as well.
        phones.front()->send(change.frame);
        std::vector<std::string> seen;
        for (auto& phone : phones) {
            const auto frame = phone->next();
            ASSERT_TRUE(frame);
            EXPECT_TRUE(frame->fin);
            EXPECT_EQ(frame->opcode, 1u);
            ASSERT_TRUE(is_state(*frame)) << frame->payload.substr(0, 80);
            seen.push_back(frame->payload);
        }
        for (const auto& text : seen) EXPECT_EQ(text, seen.front());
        const auto parsed = json::parse(seen.front());
        EXPECT_EQ(parsed["buttons"].size(), static_cast<std::size_t>(kPages * kButtonsPerPage));
        EXPECT_NE(seen.front().find(change.label), std::string::npos);
        // A request for the deck now gets exactly what was broadcast.
        phones.back()->send(R"({"type":"request_state"})");
        // The last phone asks, not the one that edited, so the comparison covers a phone that
        // merely received the change.
        const auto asked = phones.back()->next();
        ASSERT_TRUE(asked);
        EXPECT_TRUE(asked->fin);
        EXPECT_EQ(asked->payload, seen.front());
    }
}

}  // namespace
}  // namespace qv::server
