// The phone protocol end to end: real WebSocket clients against phone connections served in-process on
// 127.0.0.1, over a temporary database, with the desktop's answers given through the pairing commands.
#include "server/http.hpp"
#include "server/phone_connection.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "actions/registry.hpp"
#include "discord/discord_state.hpp"
#include "lib/setup.hpp"
#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "net/http_client.hpp"
#include "obs/fake/credential_store.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/fake/platform.hpp"
#include "support/eventually.hpp"
#include "support/hub.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"
#include "util/ids.hpp"
#include "webhook/pending_execs.hpp"

namespace qv::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Lines = std::vector<std::string>;

// Only keeps a broken test from hanging; nothing is timed against it. Under ThreadSanitizer on a busy
// machine the hub takes more than 20 s over one 32 MiB message.
constexpr std::chrono::seconds kHangGuard{60};

// Cases below depend on its shape: it has 12 characters, so a cut to 11 is one short, and its
// letters are lower case, so "0123456789AB" must fail.
constexpr const char* kPairingToken = "0123456789ab";
// Both device tokens are what a phone sends in its hello. PhoneHub stores their SHA-256 hashes
// under "d-mesa" and "d-sofa".
constexpr const char* kMesaToken = "00112233445566778899aabbccddeeff";
constexpr const char* kSofaToken = "ffeeddccbbaa99887766554433221100";

const std::string kPong = R"({"type":"pong"})";
// Follows from the one application that PhoneHub registers as a desktop target. Messages are
// compared as whole strings, so the order of keys matters here and in the other constants.
const std::string kStates =
    R"({"type":"states","states":[{"key":"spotify","label":"Spotify","value":"off"}]})";
// Has to match the page and button that PhoneHub inserts, field by field. A test that adds a
// button of its own can no longer compare with this text and counts the greeting's messages
// instead.
const std::string kState =
    R"({"type":"state","pages":[{"id":"p1","name":"Inicio","rows":2,"cols":3,"position":0}],"buttons":[)"
    R"({"id":"none1","page_id":"p1","label":"Nada","icon":null,"color":null,"position":0,"action_type":"none","action_data":"{}","state_key":null}]})";

// An absent token leaves its key out, while an empty one is sent as "". The login cases use both
// forms.
std::string hello(const std::string& name, std::optional<std::string> pairing_token,
                  std::optional<std::string> device_token) {
    json msg = {{"type", "hello"}, {"device_name", name}};
    if (pairing_token) msg["pairing_token"] = *pairing_token;
    if (device_token) msg["device_token"] = *device_token;
    return msg.dump();
}

// The id is pasted in unescaped, so it must hold no quote, backslash or control character.
std::string execute(const std::string& button_id) {
    return R"({"type":"execute_action","button_id":")" + button_id + R"("})";
}

// A hub serving phones with its own server on 127.0.0.1: one page with one button, two trusted devices
// ("Mesa" and "Sofa"), one watched application, and the desktop's events and the server's lines on
// standard error recorded.
class PhoneHub {
  public:
    // Sets the handles, builds the action table, stores the rows and only then starts the server.
    // It returns once the port is bound, so a test can connect straight away. The limits go to the
    // gate for connections before login, pending_max to the list of pairing requests.
    explicit PhoneHub(PreLoginLimits limits = {}, std::size_t pending_max = pairing::kPendingPairingsMax) {
        auto& pool = db.open();
        app_ = test_support::make_test_hub(pool, db.runtime().blocking());
        // As the hub runs them: every phone on the one phone thread, broadcasts delivered there.
        app_->connected_devices = transport::new_connected_devices(db.runtime().phone_executor());
        // The aliasing constructor with an empty owner gives a shared_ptr that points at
        // fake.events without owning it. Nothing is deleted through it, so fake must outlive its
        // users.
        app_->app = std::shared_ptr<platform::EventSink>(std::shared_ptr<void>(), &fake.events);
        app_->pairing_token = kPairingToken;
        app_->http = std::make_shared<net::HttpClient>(db.runtime().blocking());
        app_->monitor_state = std::make_shared<monitors::MonitorState>(fake.clock);
        app_->monitor_targets = std::make_shared<monitors::MonitorTargets>();
        app_->discord = discord::new_discord_state();
        app_->pending_execs = std::make_shared<webhook::PendingExecs>();
        app_->pending_pairings = std::make_shared<pairing::PendingPairings>(pending_max);
        app_->credentials = std::make_shared<obs::FakeCredentialStore>();
        app_->actions = lib::build_action_table(fake, *app_);  // its rows take the handles made above
        app_->monitor_targets->replace_desktop_targets({{"spotify", "Spotify", "spotify"}});
        db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)");
        add_button("none1", "Nada", "none", "{}");
        add_device("d-mesa", "Mesa", ids::sha256_hex(kMesaToken), 1);
        add_device("d-sofa", "Sofa", ids::sha256_hex(kSofaToken), 1);

        ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.phones = db.runtime().phone_executors();
        options.out = [](std::string_view) {};
        // Called from the server's threads while the test reads err(), hence the lock. The view is
        // copied into a string because its text need not last beyond the call.
        options.err = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            err_.emplace_back(line);
        };
        // Made before options is moved into the server. The hub keeps a share of the same gate, so
        // that strangers() reads the very count that the server works with.
        gate_ = PreLoginGate::make(limits, options.err);
        options.pre_login = gate_;
        std::promise<std::uint16_t> bound;
        // With port 0 the real number is known only after binding. The constructor waits for this
        // promise, and a server that never reports its port becomes an exception instead of a
        // hang.
        options.on_listening = [&bound](std::uint16_t port) { bound.set_value(port); };
        asio::co_spawn(db.runtime().executor(), server_task(app_, std::move(options)), asio::detached);
        auto port = bound.get_future();
        if (port.wait_for(kHangGuard) != std::future_status::ready)
            throw std::runtime_error("the server did not start");
        port_ = port.get();
    }

    // Places each button at position 0 of page "p1". Without a state key the column gets NULL,
    // which differs from an empty string; the press cases use both.
    void add_button(const std::string& id, const std::string& label, const std::string& type,
                    const std::string& data, std::optional<std::string> state_key = std::nullopt) {
        db.exec(
            "INSERT INTO buttons (id, page_id, label, position, action_type, action_data, state_key) "
            "VALUES (?1, 'p1', ?2, 0, ?3, ?4, ?5)",
            {id, label, type, data, db::null_or(state_key)});
    }
    // Stores the token argument as given, so callers pass the hash of what the phone will send,
    // not the token itself.
    void add_device(const std::string& id, const std::string& name, const std::string& token, int trusted) {
        db.exec("INSERT INTO devices (id, name, token, trusted) VALUES (?1, ?2, ?3, ?4)",
                {id, name, token, std::int64_t{trusted}});
    }

    std::uint16_t port() const { return port_; }
    AppState& app() { return *app_; }
    // What pairing takes of the hub, as the phone connection hands it over.
    pairing::PairingDeps pairing() {
        // Shares the list of requests and the connected devices with the running server, so that
        // an answer given by a test reaches the phone that is waiting on its connection.
        return {app_->pool, app_->pairing_token, app_->pending_pairings, app_->connected_devices, app_->app};
    }
    Lines events_seen() const { return fake.events.calls(); }
    // The line must match in full. Each comparison adds 0 or 1.
    std::size_t count_events(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& seen : fake.events.calls()) n += seen == line;
        return n;
    }
    std::vector<std::string> connected() const {
        return transport::collect_connected_devices(*app_->connected_devices);
    }
    // Returns a copy made under the lock, since the server may add a line while the test compares.
    Lines err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    // Connections the server counts as not logged in.
    std::size_t strangers() const { return gate_->waiting(); }

    // Waits (guarded) until the hub has caught up with something a client cannot observe directly.
    template <class Condition>
    bool eventually(Condition condition) {
        return test_support::eventually(std::move(condition), kHangGuard);
    }

  private:
    // Before the run time, so they outlive it: the server's threads record lines until it stops.
    mutable std::mutex mutex_;
    Lines err_;

  public:
    platform::FakePlatform fake;  // the desktop's events are recorded in its log too
    test_support::TempDatabase db;

  private:
    std::shared_ptr<AppState> app_;
    std::shared_ptr<PreLoginGate> gate_;
    std::uint16_t port_ = 0;
};

// A phone: a WebSocket client of its own, outside the hub's run time. Its peer address can be any of the
// loopback range, so that the hub sees several hosts.
class Phone {
  public:
    explicit Phone(std::uint16_t port, const char* from = "127.0.0.1") : ws_(io_) {
        auto& socket = ws_.next_layer();
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        error_code ec;
        ws_.handshake("127.0.0.1", "/ws", ec);
        upgraded_ = !ec;
        // 64 MiB, well above Beast's default limit. One test gets answers that carry an id of 32
        // MiB.
        ws_.read_message_max(std::size_t{64} << 20);  // the hub's answers may carry what a phone sent
    }

    // False when the hub closed the connection instead of upgrading it.
    bool upgraded() const { return upgraded_; }

    // Bytes straight onto the socket: a message's head and part of its body, say.
    void send_raw(const std::string& bytes) {
        // Goes around the WebSocket layer, so the bytes must form frames by themselves, with a
        // head from text_frame_head. A write error is dropped: the next read shows that the
        // connection is gone.
        error_code ignored;
        asio::write(ws_.next_layer(), asio::buffer(bytes), ignored);
    }
    // Bytes onto the socket as far as the hub's side takes them without waiting; how many went.
    std::size_t send_raw_while_taken(const std::string& bytes) {
        // In non-blocking mode write_some fails as soon as the kernel's buffers are full, and that
        // error ends the loop. Blocking mode is restored afterwards, since later raw writes have
        // to go out whole. The result can be less than the size of bytes, and the caller sends the
        // rest.
        auto& socket = ws_.next_layer();
        socket.non_blocking(true);
        std::size_t sent = 0;
        error_code ec;
        while (sent < bytes.size() && !ec)
            sent += socket.write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
        socket.non_blocking(false);
        return sent;
    }
    // Until the hub's next bytes have arrived (or the hang guard ran out).
    bool wait_readable() {
        // Looks without reading, so the hub's bytes stay in the socket and go on filling its
        // buffers. A result of 0 means that the guard ran out.
        pollfd p{ws_.next_layer().native_handle(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count())) == 1;
    }
    // Gone without a close frame, as a phone that loses its network.
    void drop() {
        // Errors are ignored because the hub may have closed its side first.
        error_code ignored;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
    }

    void send(const std::string& text) {
        error_code ignored;  // a hub that has hung up shows at the next read
        ws_.text(true);
        ws_.write(asio::buffer(text), ignored);
    }
    void send_binary(const std::string& bytes) {
        error_code ignored;
        ws_.binary(true);
        ws_.write(asio::buffer(bytes), ignored);
    }
    // The close completes once the hub has answered it, so it is run with a bound: a hub that
    // never answers costs the guard's time, not a hang.
    void send_close() {
        error_code ignored;
        ws_.async_close(websocket::close_code::normal, [&](error_code ec) { ignored = ec; });
        io_.restart();
        io_.run_for(kHangGuard);
    }

    // The next message; nothing once the hub has ended the connection.
    std::optional<std::string> next() {
        // The read is asynchronous only so that it can be bounded by run_for. The restart is
        // needed because an io_context that has run out of work returns at once from later runs.
        // An empty result afterwards means that the handler never ran.
        beast::flat_buffer buffer;
        std::optional<error_code> result;
        ws_.async_read(buffer, [&](error_code ec, std::size_t) { result = ec; });
        io_.restart();
        io_.run_for(kHangGuard);
        // The pending read still refers to buffer and result. Closing the socket aborts it, and
        // running io_ once more lets its handler finish before these locals go out of scope.
        if (!result) {
            ADD_FAILURE() << "the hub sent nothing";
            error_code ignored;
            ws_.next_layer().close(ignored);
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        // Any error counts as the end: a close frame, a lost connection and a reset all give the
        // caller nothing.
        if (*result) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

    // Stops at the end of the connection, so a hub that hangs up early gives a shorter list and
    // the comparison fails.
    Lines next(std::size_t count) {
        Lines seen;
        for (std::size_t i = 0; i < count; ++i) {
            auto msg = next();
            if (!msg) break;
            seen.push_back(*msg);
        }
        return seen;
    }

    // Exactly these messages arrive, and then nothing before the answer to a ping.
    void expect_exactly(const Lines& expected) {
        // The pong has to be the very next message: anything extra that the hub sent would be read
        // in its place. With an empty list this checks that nothing was waiting. It works for
        // phones that are logged in, since a ping before login gets no answer.
        EXPECT_EQ(next(expected.size()), expected);
        send(R"({"type":"ping"})");
        EXPECT_EQ(next(), kPong);
    }

    // Reads to find out: a message that is still waiting makes this false and is lost.
    bool ended() { return !next().has_value(); }

  private:
    // Each phone has its own context and no thread: a pending operation moves only while next or
    // send_close runs it. Declared before ws_, which is built on it and must be destroyed first.
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    bool upgraded_ = false;
};

std::string welcome(const std::string& id, const std::string& name) {
    return R"({"type":"welcome","device_id":")" + id + R"(","device_name":")" + name + R"("})";
}

// The form in which the fake's log records an event: its name, a space and its payload, here null.
const std::string kDevicesChanged = "devices-changed null";

TEST(PhoneConnection, HelloDecidesBetweenLoginPairingAndRefusal) {
    const std::string invalid = R"({"type":"rejected","reason":"token de emparejamiento inválido"})";
    const std::string pending = R"({"type":"pending"})";
    // A reply of pending leaves the connection waiting, a rejection ends it, and a login leads to
    // the full greeting. The checks after the loop's send branch on these three.
    struct Case {
        const char* name;
        std::string hello;
        Lines replies;  // the first messages, after which the connection ends or waits
        bool logged_in;
    };
    const Case cases[] = {
        // The stored name greets the phone, not the one it gave; a wrong pairing token does not matter.
        {"device token",
         hello("Otro", "nope", kMesaToken),
         {welcome("d-mesa", "Mesa"), kState, kStates},
         true},
        {"unknown device token, pairing token", hello("Nuevo", kPairingToken, "ab"), {pending}, false},
        {"pairing token", hello("Nuevo", kPairingToken, std::nullopt), {pending}, false},
        {"empty device token", hello("Nuevo", std::nullopt, ""), {invalid}, false},
        {"no token", hello("Nuevo", std::nullopt, std::nullopt), {invalid}, false},
        {"pairing token in capitals", hello("Nuevo", "0123456789AB", std::nullopt), {invalid}, false},
        // A comparison that stops at the shorter text would let any prefix through.
        {"empty pairing token", hello("Nuevo", "", std::nullopt), {invalid}, false},
        {"first character of the pairing token", hello("Nuevo", "0", std::nullopt), {invalid}, false},
        {"pairing token one short",
         hello("Nuevo", std::string(kPairingToken).substr(0, 11), std::nullopt),
         {invalid},
         false},
        {"pairing token without its first character",
         hello("Nuevo", std::string(kPairingToken).substr(1), std::nullopt),
         {invalid},
         false},
        {"pairing token too long",
         hello("Nuevo", std::string(kPairingToken) + "0", std::nullopt),
         {invalid},
         false},
        // Whoever reads the stored hash still has no token.
        {"stored hash", hello("Nuevo", std::nullopt, ids::sha256_hex(kMesaToken)), {invalid}, false},
    };
    // A hub for each case, because a request or an event left by one case would show in the next
    // one's lists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneHub hub;
        hub.add_device("d-old", "Viejo", ids::sha256_hex("ab"), 0);  // not trusted: never logs in
        Phone phone(hub.port());
        phone.send(c.hello);
        if (c.logged_in) {
            phone.expect_exactly(c.replies);
            EXPECT_EQ(hub.events_seen(), Lines{kDevicesChanged});
            EXPECT_EQ(hub.connected(), Lines{"d-mesa"});
            // add_device does not fill this column, so a value here must come from the login.
            const auto seen = hub.db.rows("SELECT last_seen_at FROM devices WHERE id = 'd-mesa'");
            EXPECT_FALSE(std::holds_alternative<std::monostate>(seen.at(0).at(0)));
            continue;
        }
        EXPECT_EQ(phone.next(c.replies.size()), c.replies);
        // A pending phone is in the list of requests but not among the connected devices, and the
        // desktop's event must carry the same request id as the list, since the answer is given by
        // that id.
        if (c.replies[0] == pending) {
            ASSERT_EQ(hub.app().pending_pairings->size(), 1u);
            const auto request = hub.app().pending_pairings->requests().at(0);
            EXPECT_EQ(request.device_name, "Nuevo");
            EXPECT_EQ(hub.events_seen(), Lines{R"(device-pending {"device_name":"Nuevo","request_id":")" +
                                               request.request_id + R"("})"});
        } else {
            EXPECT_TRUE(phone.ended());
            EXPECT_EQ(hub.events_seen(), Lines{});
            EXPECT_EQ(hub.app().pending_pairings->size(), 0u);
        }
        EXPECT_EQ(hub.connected(), Lines{});
    }
}

// Four messages that are no hello go first. They must neither be answered nor end the connection:
// a pong for the early ping would arrive in the place of the welcome and fail the comparison.
TEST(PhoneConnection, OnlyAHelloIsHeardBeforeLogin) {
    PhoneHub hub;
    Phone phone(hub.port());
    phone.send_binary("\x01\x02");
    phone.send("not json");
    phone.send(R"({"type":"ping"})");
    phone.send(R"({"type":"request_state"})");
    phone.send(hello("Mesa", std::nullopt, kMesaToken));
    phone.expect_exactly({welcome("d-mesa", "Mesa"), kState, kStates});
}

TEST(PhoneConnection, EndingBeforeTheHelloLeavesNoTrace) {
    for (const bool oversized : {false, true}) {
        SCOPED_TRACE(oversized ? "message over the limit" : "close frame");
        PhoneHub hub;
        Phone phone(hub.port());
        // The name alone fills the limit and the JSON around it goes beyond. The token is valid,
        // so size is the one reason for this hello to fail.
        if (oversized) {
            // Before login a phone may not make the hub hold a large message.
            phone.send(hello(std::string(kPreLoginMessageMax, 'x'), std::nullopt, kMesaToken));
        } else {
            phone.send_close();
        }
        EXPECT_TRUE(phone.ended());
        EXPECT_EQ(hub.events_seen(), Lines{});
        EXPECT_EQ(hub.connected(), Lines{});
    }
}

TEST(PhoneConnection, ALoggedInPhoneMaySendLargeMessages) {
    PhoneHub hub;
    Phone phone(hub.port());
    phone.send(hello("Mesa", std::nullopt, kMesaToken));
    EXPECT_EQ(phone.next(3), (Lines{welcome("d-mesa", "Mesa"), kState, kStates}));
    phone.send(
        hello(std::string(std::size_t{2} << 20, 'x'), std::nullopt, kMesaToken));  // ignored after login
    // The large hello brings no answer of its own. The pong shows that it was read to its end and
    // that the connection goes on.
    phone.expect_exactly({});
}

TEST(PhoneConnection, AnApprovedPhoneGetsATokenThatLogsItIn) {
    PhoneHub hub;
    std::string token;
    std::string device_id;
    {
        // Lives in a block of its own so that its connection ends before the new token is tried
        // from a second phone.
        Phone phone(hub.port());
        phone.send(hello("Pixel", kPairingToken, std::nullopt));
        ASSERT_EQ(phone.next(), R"({"type":"pending"})");
        // Heard only once the desktop has answered.
        phone.send(R"({"type":"ping"})");
        // The phone's pending message comes after the request is in the list, so the first entry
        // can be read without waiting.
        const auto request_id = hub.app().pending_pairings->requests().at(0).request_id;
        ASSERT_TRUE(pairing::answer_pairing_request(hub.pairing(), request_id, true).ok());

        // If the connection has ended, the empty object makes the checks below fail in place of a
        // parse error.
        const auto approved = json::parse(phone.next().value_or("{}"));
        EXPECT_EQ(approved.value("type", ""), "approved");
        device_id = approved.value("device_id", "");
        token = approved.value("device_token", "");
        EXPECT_EQ(device_id.size(), 36u);
        EXPECT_EQ(token.size(), 32u);
        // The ping was sent while the request waited. Its pong comes after both greeting messages,
        // so the hub kept it until the phone was in.
        EXPECT_EQ(phone.next(3), (Lines{kState, kStates, kPong}));
        phone.expect_exactly({});

        // A login with a stored token records one devices-changed; a pairing records three, all of
        // them after the pending event.
        EXPECT_EQ(hub.events_seen(),
                  (Lines{R"(device-pending {"device_name":"Pixel","request_id":")" + request_id + R"("})",
                         kDevicesChanged, kDevicesChanged, kDevicesChanged}));
        EXPECT_EQ(hub.app().pending_pairings->size(), 0u);
        // Stored trusted, under the token's hash only.
        const auto rows = hub.db.rows("SELECT name, token, trusted FROM devices WHERE id = ?1", {device_id});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(0), db::Value(std::string("Pixel")));
        EXPECT_EQ(rows[0].at(1), db::Value(ids::sha256_hex(token)));
        EXPECT_EQ(rows[0].at(2), db::Value(std::int64_t{1}));
        // Looking for the plain token finds no row, so the text in the approval is the phone's own
        // copy.
        EXPECT_TRUE(hub.db.rows("SELECT id FROM devices WHERE token = ?1", {token}).empty());
    }
    // The hub notices the end of a connection in its own time, so the test waits until the device
    // is unregistered before the same device logs in again.
    ASSERT_TRUE(hub.eventually([&] { return hub.connected().empty(); }));

    Phone again(hub.port());
    again.send(hello("Otro", std::nullopt, token));
    again.expect_exactly({welcome(device_id, "Pixel"), kState, kStates});
}

TEST(PhoneConnection, ARefusedOrAbandonedPairingIsRejected) {
    // Two ways out of the wait that look the same to the phone: the desktop says no, or the
    // request disappears from the list. The events differ, as the last check shows.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused on the desktop" : "request dropped without an answer");
        PhoneHub hub;
        Phone phone(hub.port());
        phone.send(hello("Pixel", kPairingToken, std::nullopt));
        ASSERT_EQ(phone.next(), R"({"type":"pending"})");
        phone.send(R"({"type":"ping"})");  // never read after a refusal
        const auto request_id = hub.app().pending_pairings->requests().at(0).request_id;
        if (refused) {
            ASSERT_TRUE(pairing::answer_pairing_request(hub.pairing(), request_id, false).ok());
        } else {
            ASSERT_TRUE(hub.app().pending_pairings->remove(request_id));
        }
        EXPECT_EQ(phone.next(), R"({"type":"rejected","reason":"rechazado en el escritorio"})");
        EXPECT_TRUE(phone.ended());
        // Just the two devices that PhoneHub stores: a rejected phone leaves no row.
        EXPECT_EQ(hub.db.rows("SELECT id FROM devices").size(), 2u);
        EXPECT_EQ(hub.connected(), Lines{});
        EXPECT_EQ(hub.count_events(kDevicesChanged), refused ? 1u : 0u);  // the desktop's own answer only
    }
}

TEST(PhoneConnection, AnswersEachMessageToThisPhoneAndChangesToEveryPhone) {
    const std::string no_button =
        R"({"type":"action_result","button_id":"zz","ok":false,"error":"botón no encontrado"})";
    // A frame that is not understood gets silence. A change that cannot be made is still followed
    // by a broadcast: a button for the missing page "p9" sends the unchanged deck to both phones.
    // Results of presses go to the presser alone.
    struct Case {
        const char* name;
        std::string frame;
        Lines to_sender;
        Lines to_other;
    };
    const Case cases[] = {
        {.name = "ping", .frame = R"({"type":"ping"})", .to_sender = {kPong}, .to_other = {}},
        {.name = "request_state",
         .frame = R"({"type":"request_state"})",
         .to_sender = {kState},
         .to_other = {}},
        {.name = "hello again",
         .frame = hello("Mesa", std::nullopt, kMesaToken),
         .to_sender = {},
         .to_other = {}},
        {.name = "not json", .frame = "{nope", .to_sender = {}, .to_other = {}},
        {.name = "unknown type", .frame = R"({"type":"shutdown"})", .to_sender = {}, .to_other = {}},
        {.name = "missing field", .frame = R"({"type":"delete_page"})", .to_sender = {}, .to_other = {}},
        {.name = "button on a page that does not exist",
         .frame = R"({"type":"create_button","page_id":"p9","label":"X"})",
         .to_sender = {kState},
         .to_other = {kState}},
        {.name = "page deleted",
         .frame = R"({"type":"delete_page","id":"p1"})",
         .to_sender = {R"({"type":"state","pages":[],"buttons":[]})"},
         .to_other = {R"({"type":"state","pages":[],"buttons":[]})"}},
        {.name = "unknown button", .frame = execute("zz"), .to_sender = {no_button}, .to_other = {}},
        {.name = "none",
         .frame = execute("none1"),
         .to_sender = {R"({"type":"action_result","button_id":"none1","ok":true,"error":null})"},
         .to_other = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneHub hub;
        Phone mesa(hub.port());
        Phone sofa(hub.port());
        // The two phones use different devices, since a second login of one device would end the
        // first connection.
        mesa.send(hello("Mesa", std::nullopt, kMesaToken));
        sofa.send(hello("Sofa", std::nullopt, kSofaToken));
        EXPECT_EQ(mesa.next(3), (Lines{welcome("d-mesa", "Mesa"), kState, kStates}));
        EXPECT_EQ(sofa.next(3), (Lines{welcome("d-sofa", "Sofa"), kState, kStates}));
        mesa.send(c.frame);
        // The sender is checked first: its pong shows that the hub has worked through the frame
        // before the other phone is asked what it got.
        mesa.expect_exactly(c.to_sender);
        sofa.expect_exactly(c.to_other);
    }
}

TEST(PhoneConnection, APageCreatedByOnePhoneReachesBothAsOneIdenticalState) {
    PhoneHub hub;
    Phone mesa(hub.port());
    Phone sofa(hub.port());
    mesa.send(hello("Mesa", std::nullopt, kMesaToken));
    sofa.send(hello("Sofa", std::nullopt, kSofaToken));
    EXPECT_EQ(mesa.next(3).size(), 3u);
    EXPECT_EQ(sofa.next(3).size(), 3u);
    // Both phones take a turn as editor. The request gives no id for the page, so the expected
    // text cannot be written down: the two states are compared with each other, and then searched
    // for the new page.
    for (Phone* editor : {&mesa, &sofa}) {
        editor->send(R"({"type":"create_page","name":"Juegos","rows":1,"cols":4})");
        const auto at_mesa = mesa.next();
        const auto at_sofa = sofa.next();
        ASSERT_TRUE(at_mesa && at_sofa);
        EXPECT_EQ(*at_mesa, *at_sofa);
        EXPECT_NE(at_mesa->find(R"("name":"Juegos","rows":1,"cols":4)"), std::string::npos);
        mesa.expect_exactly({});
        sofa.expect_exactly({});
    }
}

TEST(PhoneConnection, PressesRunTheButtonsActionAndAnswerFirst) {
    // Builds the answer to a press. A null error means success: result("b", nullptr) ends in
    // "ok":true,"error":null, while a text gives "ok":false with that text as the error.
    const auto result = [](const std::string& id, const char* error) {
        return R"({"type":"action_result","button_id":")" + id + R"(","ok":)" +
               (error ? std::string("false,\"error\":\"") + error + "\""
                      : std::string("true,\"error\":null")) +
               "}";
    };
    struct Case {
        const char* name;
        const char* type;
        const char* data;
        std::optional<std::string> state_key;
        Lines to_sender;  // after which the ping is answered
        Lines to_other;
        Lines calls;  // desktop events and launches of the press
    };
    // The refused presses reach their sender alone and leave no trace in the desktop's log.
    // Starting an application marks its key as launching on both phones and on the desktop, and
    // the log shows the mark before the launch.
    const Case cases[] = {
        {"type only for macro steps",
         "webhook",
         "{}",
         std::nullopt,
         {result("b", "acción desconocida: webhook")},
         {},
         {}},
        {"special name in capitals",
         "OBS",
         R"({"command":"toggle_stream"})",
         std::nullopt,
         {result("b", "acción desconocida: OBS")},
         {},
         {}},
        // Stored data that is not JSON reaches the executor as null.
        {"unreadable data",
         "open_url",
         "abc",
         std::nullopt,
         {result("b", "falta el campo 'target'")},
         {},
         {}},
        {"discord without command",
         "discord_action",
         "{}",
         std::nullopt,
         {result("b", "comando de Discord desconocido: ")},
         {},
         {}},
        {"macro without steps",
         "macro",
         R"({})",
         std::nullopt,
         {result("b", "la macro no tiene 'steps'")},
         {},
         {}},
        {"open_app with a state key",
         "open_app",
         R"({"target":"spotify"})",
         "spotify",
         {result("b", nullptr), R"({"type":"state_changed","key":"spotify","value":"launching"})"},
         {R"({"type":"state_changed","key":"spotify","value":"launching"})"},
         {R"(state-changed {"key":"spotify","value":"launching"})", "spawn spotify"}},
        // Without a key of its own the button's id is marked.
        {"open_app with an empty state key",
         "open_app",
         R"({"target":"spotify"})",
         "",
         {result("b", nullptr), R"({"type":"state_changed","key":"b","value":"launching"})"},
         {R"({"type":"state_changed","key":"b","value":"launching"})"},
         {R"(state-changed {"key":"b","value":"launching"})", "spawn spotify"}},
        // The macro's messages reach both phones in order, after the press's own answer.
        {"macro",
         "macro",
         R"({"steps":[{"type":"delay","ms":0},{"type":"delay","ms":0}]})",
         std::nullopt,
         {result("b", nullptr), R"({"type":"macro_progress","button_id":"b","step_index":0,"total":2})",
          R"({"type":"macro_progress","button_id":"b","step_index":1,"total":2})",
          R"({"type":"macro_done","button_id":"b"})"},
         {R"({"type":"macro_progress","button_id":"b","step_index":0,"total":2})",
          R"({"type":"macro_progress","button_id":"b","step_index":1,"total":2})",
          R"({"type":"macro_done","button_id":"b"})"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneHub hub;
        // The extra button changes the deck, so kState no longer applies and the greetings below
        // are checked by their number.
        hub.add_button("b", "B", c.type, c.data, c.state_key);
        Phone mesa(hub.port());
        Phone sofa(hub.port());
        mesa.send(hello("Mesa", std::nullopt, kMesaToken));
        sofa.send(hello("Sofa", std::nullopt, kSofaToken));
        EXPECT_EQ(mesa.next(3).size(), 3u);
        EXPECT_EQ(sofa.next(3).size(), 3u);
        // The logins have already left events in the log. Its length here is where the press
        // begins: with 2 entries before and 4 after, entries 2 and 3 are compared.
        const auto before = hub.fake.calls().size();
        mesa.send(execute("b"));
        mesa.expect_exactly(c.to_sender);
        sofa.expect_exactly(c.to_other);
        const Lines calls = hub.fake.calls();
        EXPECT_EQ(Lines(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
    }
}

TEST(PhoneConnection, ASecondConnectionOfTheSameDeviceReplacesTheFirst) {
    PhoneHub hub;
    Phone first(hub.port());
    first.send(hello("Mesa", std::nullopt, kMesaToken));
    EXPECT_EQ(first.next(3).size(), 3u);
    Phone second(hub.port());
    second.send(hello("Mesa", std::nullopt, kMesaToken));
    EXPECT_EQ(second.next(3), (Lines{welcome("d-mesa", "Mesa"), kState, kStates}));
    EXPECT_TRUE(first.ended());
    // Registered, registered, the first one's end.
    ASSERT_TRUE(hub.eventually([&] { return hub.count_events(kDevicesChanged) == 3; }));
    // The first connection ended after the second had registered under the same id. Its clean-up
    // must leave the newer entry alone, or the device would be missing here and get no broadcasts.
    EXPECT_EQ(hub.connected(), Lines{"d-mesa"});

    second.send(R"({"type":"create_page","name":"Juegos","rows":1,"cols":4})");
    const auto state = second.next();
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("Juegos"), std::string::npos);
    second.expect_exactly({});
}

TEST(PhoneConnection, TheEndOfAConnectionUnregistersIt) {
    PhoneHub hub;
    {
        Phone phone(hub.port());
        phone.send(hello("Mesa", std::nullopt, kMesaToken));
        EXPECT_EQ(phone.next(3).size(), 3u);
        EXPECT_EQ(hub.connected(), Lines{"d-mesa"});
        phone.send_close();
    }
    ASSERT_TRUE(hub.eventually([&] { return hub.connected().empty(); }));
    // One for the registration and one for the end. The entry can vanish before the event is
    // recorded, so each is waited for on its own.
    ASSERT_TRUE(hub.eventually([&] { return hub.count_events(kDevicesChanged) == 2; }));

    // The hub goes on serving.
    Phone next(hub.port());
    next.send(hello("Mesa", std::nullopt, kMesaToken));
    next.expect_exactly({welcome("d-mesa", "Mesa"), kState, kStates});
}

// --- strangers: connections that have not logged in ---

// The head of a masked text frame of `length` bytes. The mask is zero, so the body goes as it is.
std::string text_frame_head(std::size_t length) {
    // 0x81 marks a final text frame. Together with a part of its body the head makes a message
    // that has begun but is not finished, which the WebSocket stream's own write would not
    // produce.
    std::string head(1, '\x81');
    int bytes = 0;
    if (length < 126) {
        head += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
        head += '\xfe';
        bytes = 2;
    } else {
        head += '\xff';
        bytes = 8;
    }
    // Writes the length high byte first: 1000 gives 0xfe, 0x03, 0xe8. For a short length bytes is
    // 0, the shift starts at -8 and nothing is added.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        head += static_cast<char>((length >> shift) & 0xff);
    // The four zero bytes are the masking key. XOR with zero changes nothing, so callers append
    // plain text.
    return head + std::string(4, '\0');
}

TEST(PhoneConnection, TheNextMessageIsNotReadUntilTheCurrentOneIsHandled) {
    PhoneHub hub;
    Phone phone(hub.port());
    phone.send(hello("Mesa", std::nullopt, kMesaToken));
    EXPECT_EQ(phone.next(3), (Lines{welcome("d-mesa", "Mesa"), kState, kStates}));
    // A press of an unknown button is answered with its id: a large id makes an answer that the hub is
    // still writing, its handling unfinished, for as long as this phone reads nothing.
    const std::size_t size = std::size_t{32} << 20;
    // Builds the expected error with the id inside it, so an answer is as large as the press that
    // caused it.
    const auto answer = [](const std::string& id) {
        return R"({"type":"action_result","button_id":")" + id + R"(","ok":false,"error":")" +
               texts::button_not_found() + R"("})";
    };
    const std::string first(size, 'a');
    const std::string second(size, 'b');
    phone.send(execute(first));
    // The first bytes of the answer have arrived and are left unread. The rest of the 32 MiB does
    // not fit the buffers, so the hub stays in its write until next() is called.
    ASSERT_TRUE(phone.wait_readable());  // the first message is being handled
    // The second press is framed by hand because it has to go out in two parts with a pause
    // between them, first as much as the hub's side takes and then the rest.
    const std::string frame = text_frame_head(execute(second).size()) + execute(second);
    const std::size_t taken = phone.send_raw_while_taken(frame);
    // Only what the two sockets' own buffers hold: the hub reads none of it meanwhile.
    EXPECT_LT(taken, frame.size() / 2);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 32 MiB each.
    EXPECT_TRUE(phone.next() == answer(first));
    // Reading the first answer lets the hub finish its write and take messages again. The frame
    // goes on at the exact byte where it stopped; one byte off would garble the stream.
    phone.send_raw(frame.substr(taken));
    EXPECT_TRUE(phone.next() == answer(second));
    phone.expect_exactly({});
}

// kShort is for a limit that a test wants to run out, kFar for one that must stay out of the way.
constexpr std::chrono::milliseconds kShort{200};
constexpr std::chrono::milliseconds kFar{60'000};

// Sets the three time limits and leaves the caps per host and in total at their defaults.
PreLoginLimits limits_of(std::chrono::milliseconds hello, std::chrono::milliseconds message) {
    PreLoginLimits limits;
    limits.hello = hello;
    limits.message = message;
    limits.request_head = kFar;  // idle connections stand for strangers here, whatever the load
    return limits;
}

const std::string kPending = R"({"type":"pending"})";

// Builds the event expected for the request of that name. The id is taken from the list, so this
// must be called while the request still waits there.
std::string device_pending(PhoneHub& hub, const std::string& name) {
    const auto requests = hub.app().pending_pairings->requests();
    for (const auto& request : requests)
        if (request.device_name == name)
            return R"(device-pending {"device_name":")" + name + R"(","request_id":")" + request.request_id +
                   R"("})";
    // Matches no real event, so the comparison fails and shows which name was missing.
    return "no request of " + name;
}

TEST(PhoneLimits, StrangersThatOverstayOrSendTooMuchAreClosed) {
    const std::string pairing = hello("Pixel", kPairingToken, std::nullopt);
    struct Case {
        const char* name;
        PreLoginLimits limits;
        // A plain function pointer, so the lambdas in the table capture nothing and reach the hub
        // through the phone they are given.
        void (*act)(Phone&);
        bool pairs;  // asks to pair first, so that the closure comes while the request waits
        std::string line;
    };
    const auto hello_late = texts::hello_late("127.0.0.1", kShort.count());
    const auto message_late = texts::pre_login_message_late("127.0.0.1", kShort.count());
    const auto too_large = texts::pre_login_message_too_large("127.0.0.1", kPreLoginMessageMax);
    // Each case makes one limit short, or none when the size alone should close the connection.
    // The single line expected on standard error then shows which rule acted.
    const Case cases[] = {
        {"silent upgrade", limits_of(kShort, kFar), [](Phone&) {}, false, hello_late},
        // Whatever comes that is no hello does not stop the clock.
        {"messages but no hello", limits_of(kShort, kFar),
         [](Phone& phone) {
             phone.send(R"({"type":"ping"})");
             phone.send_binary("\x01");
             phone.send("not json");
         },
         false, hello_late},
        {"a message begun and never finished", limits_of(kFar, kShort),
         [](Phone& phone) { phone.send_raw(text_frame_head(1000) + std::string(10, 'x')); }, false,
         message_late},
        {"a hello begun and never finished", limits_of(kFar, kShort),
         [](Phone& phone) {
             const std::string text = hello("Mesa", std::nullopt, kMesaToken);
             phone.send_raw(text_frame_head(text.size()) + text.substr(0, text.size() / 2));
         },
         false, message_late},
        {"a message begun while the pairing waits", limits_of(kFar, kShort),
         [](Phone& phone) { phone.send_raw(text_frame_head(100) + "{"); }, true, message_late},
        {"a message over the limit", limits_of(kFar, kFar),
         [](Phone& phone) { phone.send(std::string(kPreLoginMessageMax + 1, ' ')); }, false, too_large},
        {"a message over the limit while the pairing waits", limits_of(kFar, kFar),
         [](Phone& phone) { phone.send(std::string(kPreLoginMessageMax + 1, ' ')); }, true, too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneHub hub(c.limits);
        Phone phone(hub.port());
        ASSERT_TRUE(phone.upgraded());
        if (c.pairs) {
            phone.send(pairing);
            ASSERT_EQ(phone.next(), kPending);
        }
        // Taken before the phone acts, because the closure removes the request and its id with it.
        const std::string pending_event = c.pairs ? device_pending(hub, "Pixel") : "";
        c.act(phone);
        EXPECT_TRUE(phone.ended());
        // The phone can see the end of its connection before the hub has written the line, so the
        // line is waited for.
        ASSERT_TRUE(hub.eventually([&] { return !hub.err().empty(); }));
        EXPECT_EQ(hub.err(), Lines{c.line});
        // A waiting request leaves the list with its phone, and the desktop hears of it.
        ASSERT_TRUE(hub.eventually([&] { return hub.app().pending_pairings->size() == 0; }));
        EXPECT_EQ(hub.events_seen(), c.pairs ? (Lines{pending_event, kDevicesChanged}) : Lines{});
        EXPECT_EQ(hub.connected(), Lines{});
        EXPECT_TRUE(hub.eventually([&] { return hub.strangers() == 0; }));
    }
}

TEST(PhoneLimits, AHelloMayFillTheLimitButNotPassIt) {
    // The size of a hello with an empty name. Each 'x' adds one byte to the JSON, so a name of
    // size - unnamed letters makes the text exactly as long as wanted.
    const std::size_t unnamed = hello("", std::nullopt, kMesaToken).size();
    for (const std::size_t size : {kPreLoginMessageMax, kPreLoginMessageMax + 1}) {
        SCOPED_TRACE(size);
        PhoneHub hub;
        Phone phone(hub.port());
        const std::string text = hello(std::string(size - unnamed, 'x'), std::nullopt, kMesaToken);
        // The cases lie one byte apart, so the length is checked before anything is concluded from
        // it.
        ASSERT_EQ(text.size(), size);
        phone.send(text);
        if (size <= kPreLoginMessageMax) {
            phone.expect_exactly({welcome("d-mesa", "Mesa"), kState, kStates});
            EXPECT_EQ(hub.err(), Lines{});
        } else {
            EXPECT_TRUE(phone.ended());
            ASSERT_TRUE(hub.eventually([&] { return !hub.err().empty(); }));
            EXPECT_EQ(hub.err(), Lines{texts::pre_login_message_too_large("127.0.0.1", kPreLoginMessageMax)});
        }
    }
}

TEST(PhoneLimits, NoneOfThemHoldsAPhoneThatIsIn) {
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired now" : "logged in");
        // Both limits are 200 ms, and the pauses below last 600 ms each: a limit still running
        // after login would close the connection during one of them.
        PhoneHub hub(limits_of(kShort, kShort));
        Phone phone(hub.port());
        if (paired) {
            phone.send(hello("Pixel", kPairingToken, std::nullopt));
            ASSERT_EQ(phone.next(), kPending);
            const auto request_id = hub.app().pending_pairings->requests().at(0).request_id;
            ASSERT_TRUE(pairing::answer_pairing_request(hub.pairing(), request_id, true).ok());
            const auto approved = json::parse(phone.next().value_or("{}"));
            EXPECT_EQ(approved.value("type", ""), "approved");
        } else {
            phone.send(hello("Mesa", std::nullopt, kMesaToken));
            EXPECT_EQ(phone.next(), welcome("d-mesa", "Mesa"));
        }
        EXPECT_EQ(phone.next(2), (Lines{kState, kStates}));
        // Silent for longer than a stranger may be, then a message sent slowly, then a large one.
        std::this_thread::sleep_for(3 * kShort);
        const std::string ping = R"({"type":"ping"})";
        // The head promises the whole ping but only five of its bytes follow. Before login a
        // message left open for this long would be closed as late.
        phone.send_raw(text_frame_head(ping.size()) + ping.substr(0, 5));
        std::this_thread::sleep_for(3 * kShort);
        phone.send_raw(ping.substr(5));
        EXPECT_EQ(phone.next(), kPong);
        // Four times what a stranger may send. Blanks are no message the hub knows, so nothing but
        // the pong follows.
        phone.send(std::string(kPreLoginMessageMax * 4, ' '));
        phone.expect_exactly({});
        EXPECT_EQ(hub.err(), Lines{});
        EXPECT_EQ(hub.strangers(), 0u);
    }
}

// Whether the hub closes this socket before sending anything (it never does to a connection it took).
bool closed_at_once(tcp::socket& socket) {
    // The cast holds only for a socket built directly on an io_context, as the one in Idle is; a
    // socket on a strand would break it.
    asio::io_context& io = static_cast<asio::io_context&>(socket.get_executor().context());
    char byte = 0;
    std::optional<error_code> result;
    socket.async_read_some(asio::buffer(&byte, 1), [&](error_code ec, std::size_t) { result = ec; });
    io.restart();
    io.run_for(kHangGuard);
    // True for an end or an error. A byte received, or no result at all, gives false.
    return result && *result;
}

// A connection from `from` to the hub's port, opened and left silent.
struct Idle {
    // Sends nothing, not even a request, so the hub has to count it from the moment it is
    // accepted. Binding first chooses the host it seems to come from.
    Idle(std::uint16_t port, const char* from) : socket(io) {
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::socket socket;
};

// The status of GET /health from `from`; nothing when the connection was closed instead.
std::optional<unsigned> health_from(std::uint16_t port, const char* from) {
    // Local to the call, so the probe's connection closes on return and its place comes back. That
    // is why an admitted probe leaves the number of strangers as it was.
    Idle client(port, from);
    error_code ec;
    asio::write(client.socket, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: hub\r\n\r\n")), ec);
    beast::flat_buffer buffer;
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(client.socket, buffer, res, ec);
    // An error of the write is not looked at: the read overwrites it and fails as well when the
    // connection was closed.
    if (ec) return std::nullopt;
    return res.result_int();
}

TEST(PhoneLimits, ThePerHostAndTotalCapsCloseTheExcessWhileTrustedPhonesGoOn) {
    enum class Kind { stranger, idle, health, trusted };
    struct Step {
        const char* what;
        Kind kind;
        const char* from;
        bool admitted;
        std::size_t strangers;  // counted by the hub once the step is over
    };
    // Two places per host, four in all.
    const Step steps[] = {
        {"a stranger", Kind::stranger, "127.0.0.1", true, 1},
        {"a second stranger from the same host", Kind::stranger, "127.0.0.1", true, 2},
        {"a third stranger from that host", Kind::stranger, "127.0.0.1", false, 2},
        {"an idle connection from that host", Kind::idle, "127.0.0.1", false, 2},
        {"a liveness probe from that host", Kind::health, "127.0.0.1", false, 2},
        // Counted while it says hello, no longer once it is in.
        {"a trusted phone from another host logs in", Kind::trusted, "127.0.0.2", true, 2},
        {"a liveness probe from a third host", Kind::health, "127.0.0.3", true, 2},
        {"a stranger from the third host", Kind::stranger, "127.0.0.3", true, 3},
        {"an idle connection from a fourth host", Kind::idle, "127.0.0.4", true, 4},
        // All places are taken: the host holding most gives up its oldest.
        {"a stranger from a fifth host when all places are taken", Kind::stranger, "127.0.0.5", true, 4},
        {"a liveness probe when all places are taken and no host holds more", Kind::health, "127.0.0.5",
         false, 4},
    };
    // The time limits are far away, so a closure in this test comes from the caps. With all four
    // places taken, the first host holds two and the third and fourth one each. A stranger from
    // the fifth host therefore pushes out the oldest of the first host. After that each of the
    // four holds one, none holds more than the newcomer's host, and the probe is refused.
    PreLoginLimits limits = limits_of(kFar, kFar);
    limits.per_peer = 2;
    limits.total = 4;
    PhoneHub hub(limits);
    const auto press = [](Phone& phone) {
        phone.send(execute("none1"));
        EXPECT_EQ(phone.next(), R"({"type":"action_result","button_id":"none1","ok":true,"error":null})");
    };

    // The connections are kept for the whole test, because a place is held for as long as its
    // connection is open.
    std::vector<std::unique_ptr<Phone>> strangers;
    std::vector<std::unique_ptr<Idle>> idle;
    std::optional<Phone> trusted;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.kind) {
            case Kind::stranger:
                strangers.push_back(std::make_unique<Phone>(hub.port(), step.from));
                EXPECT_EQ(strangers.back()->upgraded(), step.admitted);
                break;
            case Kind::idle:
                idle.push_back(std::make_unique<Idle>(hub.port(), step.from));
                if (!step.admitted) {
                    EXPECT_TRUE(closed_at_once(idle.back()->socket));
                }
                break;
            case Kind::health:
                EXPECT_EQ(health_from(hub.port(), step.from),
                          step.admitted ? std::optional<unsigned>(200) : std::nullopt);
                break;
            case Kind::trusted:
                trusted.emplace(hub.port(), step.from);
                ASSERT_TRUE(trusted->upgraded());
                trusted->send(hello("Mesa", std::nullopt, kMesaToken));
                EXPECT_EQ(trusted->next(3), (Lines{welcome("d-mesa", "Mesa"), kState, kStates}));
                break;
        }
        // The hub counts a closed connection down in its own time, so the number is waited for.
        // The trusted phone then presses a button after each step, which shows that a full house
        // of strangers does not hinder it.
        EXPECT_TRUE(hub.eventually([&] { return hub.strangers() == step.strangers; }));
        if (trusted) press(*trusted);
    }
    EXPECT_TRUE(strangers.front()->ended());  // the place it gave up
    // One line per kind of refusal; the repeats are held back.
    EXPECT_EQ(hub.err(), (Lines{texts::peer_over_cap("127.0.0.1", 2),
                                texts::pre_login_place_taken("127.0.0.1", "127.0.0.5"),
                                texts::everyone_over_cap("127.0.0.5", 4)}));

    // A place that frees up can be taken again.
    strangers.at(1)->drop();
    ASSERT_TRUE(hub.eventually([&] { return hub.strangers() == 3; }));
    // The fifth host held one place. This connection is its second and the fourth in all, so it
    // meets both caps exactly.
    Phone newcomer(hub.port(), "127.0.0.5");
    EXPECT_TRUE(newcomer.upgraded());
    press(*trusted);
}

// --- pairing requests ---

TEST(PhonePairing, APhoneThatHangsUpWhileItsRequestWaitsLeavesTheList) {
    struct Case {
        const char* name;
        void (*hang_up)(Phone&);
    };
    const Case cases[] = {
        {"close frame", [](Phone& phone) { phone.send_close(); }},
        {"connection lost", [](Phone& phone) { phone.drop(); }},
        {"a message, then the connection lost",
         [](Phone& phone) {
             // The ping goes unread by the waiting hub. A message in front of the end must not
             // hide that the phone is gone.
             phone.send(R"({"type":"ping"})");
             phone.drop();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneHub hub;
        Phone phone(hub.port());
        phone.send(hello("Pixel", kPairingToken, std::nullopt));
        ASSERT_EQ(phone.next(), kPending);
        const auto request_id = hub.app().pending_pairings->requests().at(0).request_id;
        // Read while the request is still listed; after the phone hangs up there is no id left to
        // build the event from.
        const std::string pending_event = device_pending(hub, "Pixel");
        c.hang_up(phone);
        ASSERT_TRUE(hub.eventually([&] { return hub.app().pending_pairings->size() == 0; }));
        // The request can leave the list before the event is recorded, so the second event is
        // waited for separately.
        ASSERT_TRUE(hub.eventually([&] { return hub.events_seen().size() == 2; }));
        EXPECT_EQ(hub.events_seen(), (Lines{pending_event, kDevicesChanged}));
        // The desktop's late answer finds nothing, and nothing is stored.
        const auto late = pairing::answer_pairing_request(hub.pairing(), request_id, true);
        // An approval by the old id must fail: had it gone through, a device would be stored for a
        // phone that never got its token.
        ASSERT_FALSE(late.ok());
        EXPECT_EQ(late.error(), "solicitud no encontrada");
        EXPECT_EQ(hub.db.rows("SELECT id FROM devices").size(), 2u);
        EXPECT_EQ(hub.connected(), Lines{});
        // Hanging up is no breach of a limit, so unlike the closures in PhoneLimits it writes no
        // line.
        EXPECT_EQ(hub.err(), Lines{});
        EXPECT_TRUE(hub.eventually([&] { return hub.strangers() == 0; }));
    }
}

TEST(PhonePairing, RequestsBeyondTheCapAreRefusedUntilThereIsRoom) {
    const std::string refused = R"({"type":"rejected","reason":"rechazado en el escritorio"})";
    struct Step {
        const char* name;  // the phone's device name
        std::string reply;
        std::size_t waiting;  // requests in the list afterwards
    };
    const Step steps[] = {
        {"Uno", kPending, 1},
        {"Dos", kPending, 2},
        {"Tres", refused, 2},
        {"Cuatro", refused, 2},
    };
    // Default limits before login, and room for two pairing requests.
    PhoneHub hub({}, 2);
    // Keeps the phones connected: a phone that goes takes its request along, and the count of
    // those waiting would drop.
    std::vector<std::unique_ptr<Phone>> phones;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        phones.push_back(std::make_unique<Phone>(hub.port()));
        phones.back()->send(hello(step.name, kPairingToken, std::nullopt));
        EXPECT_EQ(phones.back()->next(), step.reply);
        if (step.reply == refused) {
            EXPECT_TRUE(phones.back()->ended());
        }
        EXPECT_EQ(hub.app().pending_pairings->size(), step.waiting);
    }
    // The desktop hears of the two requests that found room; a refused one raises no event. Both
    // ids can still be read from the list, since their phones are connected.
    EXPECT_EQ(hub.events_seen(), (Lines{device_pending(hub, "Uno"), device_pending(hub, "Dos")}));

    // Once one of them has gone, the next request waits again.
    phones.front()->drop();
    ASSERT_TRUE(hub.eventually([&] { return hub.app().pending_pairings->size() == 1; }));
    Phone later(hub.port());
    later.send(hello("Cinco", kPairingToken, std::nullopt));
    EXPECT_EQ(later.next(), kPending);
    EXPECT_EQ(hub.app().pending_pairings->size(), 2u);
}

TEST(PhonePairing, LongDeviceNamesAreCutTo64Characters) {
    // The string constructor can repeat a single byte only, and the characters used below take two
    // or four in UTF-8.
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string given;
        std::string kept;
    };
    // The limit counts characters, not bytes: 70 two-byte letters are 140 bytes and keep 128, 70
    // four-byte characters are 280 bytes and keep 256. A cut at 64 bytes would fail both cases.
    const Case cases[] = {
        {"short", "Pixel de Ana", "Pixel de Ana"},
        {"64 letters", std::string(64, 'a'), std::string(64, 'a')},
        {"65 letters", std::string(65, 'a'), std::string(64, 'a')},
        {"two-byte letters", repeat("ñ", 70), repeat("ñ", 64)},
        {"four-byte characters", repeat("📱", 70), repeat("📱", 64)},
        {"as long as a hello may carry", std::string(4000, 'a'), std::string(64, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneHub hub;
        Phone phone(hub.port());
        phone.send(hello(c.given, kPairingToken, std::nullopt));
        ASSERT_EQ(phone.next(), kPending);
        const auto request = hub.app().pending_pairings->requests().at(0);
        // The name is already cut in the waiting request, so the desktop approves the same text
        // that is later stored.
        EXPECT_EQ(request.device_name, c.kept);
        ASSERT_TRUE(pairing::answer_pairing_request(hub.pairing(), request.request_id, true).ok());
        const auto approved = json::parse(phone.next().value_or("{}"));
        const auto rows =
            hub.db.rows("SELECT name FROM devices WHERE id = ?1", {approved.value("device_id", "")});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(0), db::Value(c.kept));
    }
}

}  // namespace
}  // namespace qv::server
