// The phone protocol end to end: real WebSocket clients against phone connections served in-process on
// 127.0.0.1, over a temporary database, with the desktop's answers given through the pairing commands.
#include "server/phone_connection.hpp"

#include <gtest/gtest.h>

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

// Only keeps a broken test from hanging; nothing is timed against it.
constexpr std::chrono::seconds kHangGuard{20};

constexpr const char* kPairingToken = "0123456789ab";
constexpr const char* kMesaToken = "00112233445566778899aabbccddeeff";
constexpr const char* kSofaToken = "ffeeddccbbaa99887766554433221100";

const std::string kPong = R"({"type":"pong"})";
const std::string kStates =
    R"({"type":"states","states":[{"key":"spotify","label":"Spotify","value":"off"}]})";
const std::string kState =
    R"({"type":"state","pages":[{"id":"p1","name":"Inicio","rows":2,"cols":3,"position":0}],"buttons":[)"
    R"({"id":"none1","page_id":"p1","label":"Nada","icon":null,"color":null,"position":0,"action_type":"none","action_data":"{}","state_key":null}]})";

std::string hello(const std::string& name, std::optional<std::string> pairing_token,
                  std::optional<std::string> device_token) {
    json msg = {{"type", "hello"}, {"device_name", name}};
    if (pairing_token) msg["pairing_token"] = *pairing_token;
    if (device_token) msg["device_token"] = *device_token;
    return msg.dump();
}

std::string execute(const std::string& button_id) {
    return R"({"type":"execute_action","button_id":")" + button_id + R"("})";
}

// The route's part: the upgrade, then the connection. Each socket gets its own task.
asio::awaitable<void> upgrade(tcp::socket socket, std::shared_ptr<AppState> app) {
    PhoneSocket ws(beast::tcp_stream(std::move(socket)));
    auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await serve_phone_connection(std::move(ws), std::move(app));
}

asio::awaitable<void> accept_phones(tcp::acceptor& acceptor, std::shared_ptr<AppState> app,
                                    asio::any_io_executor io) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(io, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::co_spawn(io, upgrade(std::move(socket), app), asio::detached);
    }
}

// A hub serving phones on 127.0.0.1: one page with one button, two trusted devices ("Mesa" and "Sofa"),
// one watched application, and the desktop's events recorded.
class PhoneHub {
  public:
    PhoneHub() {
        auto& pool = db.open();
        auto io = db.runtime().executor();
        app_ = test_support::make_test_hub(pool, db.runtime().blocking());
        app_->app = std::shared_ptr<platform::EventSink>(std::shared_ptr<void>(), &fake.events);
        app_->pairing_token = kPairingToken;
        app_->http = std::make_shared<net::HttpClient>(db.runtime().blocking());
        app_->monitor_state = std::make_shared<monitors::MonitorState>(fake.clock);
        app_->monitor_targets = std::make_shared<monitors::MonitorTargets>();
        app_->discord = discord::new_discord_state();
        app_->pending_execs = std::make_shared<webhook::PendingExecs>();
        app_->pending_pairings = std::make_shared<pairing::PendingPairings>();
        app_->credentials = std::make_shared<obs::FakeCredentialStore>();
        app_->actions = lib::build_action_table(fake, *app_);  // its rows take the handles made above
        app_->monitor_targets->replace_desktop_targets({{"spotify", "Spotify", "spotify"}});
        db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)");
        add_button("none1", "Nada", "none", "{}");
        add_device("d-mesa", "Mesa", ids::sha256_hex(kMesaToken), 1);
        add_device("d-sofa", "Sofa", ids::sha256_hex(kSofaToken), 1);

        acceptor_.emplace(asio::make_strand(io), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port_ = acceptor_->local_endpoint().port();
        asio::co_spawn(acceptor_->get_executor(), accept_phones(*acceptor_, app_, io), asio::detached);
    }

    ~PhoneHub() {
        std::promise<void> closed;
        asio::post(acceptor_->get_executor(), [&] {
            error_code ignored;
            acceptor_->close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
    }

    void add_button(const std::string& id, const std::string& label, const std::string& type,
                    const std::string& data, std::optional<std::string> state_key = std::nullopt) {
        db.exec(
            "INSERT INTO buttons (id, page_id, label, position, action_type, action_data, state_key) "
            "VALUES (?1, 'p1', ?2, 0, ?3, ?4, ?5)",
            {id, label, type, data, db::null_or(state_key)});
    }
    void add_device(const std::string& id, const std::string& name, const std::string& token, int trusted) {
        db.exec("INSERT INTO devices (id, name, token, trusted) VALUES (?1, ?2, ?3, ?4)",
                {id, name, token, std::int64_t{trusted}});
    }

    std::uint16_t port() const { return port_; }
    AppState& app() { return *app_; }
    // What pairing takes of the hub, as the phone connection hands it over.
    pairing::PairingDeps pairing() {
        return {app_->pool, app_->pairing_token, app_->pending_pairings, app_->connected_devices, app_->app};
    }
    Lines events_seen() const { return fake.events.calls(); }
    std::size_t count_events(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& seen : fake.events.calls()) n += seen == line;
        return n;
    }
    std::vector<std::string> connected() const {
        return transport::collect_connected_devices(*app_->connected_devices);
    }

    // Waits (guarded) until the hub has caught up with something a client cannot observe directly.
    template <class Condition>
    bool eventually(Condition condition) {
        return test_support::eventually(std::move(condition), kHangGuard);
    }

    platform::FakePlatform fake;  // the desktop's events are recorded in its log too
    test_support::TempDatabase db;

  private:
    std::shared_ptr<AppState> app_;
    std::optional<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
};

// A phone: a WebSocket client of its own, outside the hub's run time.
class Phone {
  public:
    explicit Phone(std::uint16_t port) : ws_(io_) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/ws");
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
    void send_close() {
        error_code ignored;
        ws_.async_close(websocket::close_code::normal, [&](error_code ec) { ignored = ec; });
        io_.restart();
        io_.run_for(kHangGuard);
    }

    // The next message; nothing once the hub has ended the connection.
    std::optional<std::string> next() {
        beast::flat_buffer buffer;
        std::optional<error_code> result;
        ws_.async_read(buffer, [&](error_code ec, std::size_t) { result = ec; });
        io_.restart();
        io_.run_for(kHangGuard);
        if (!result) {
            ADD_FAILURE() << "the hub sent nothing";
            error_code ignored;
            ws_.next_layer().close(ignored);
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (*result) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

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
        EXPECT_EQ(next(expected.size()), expected);
        send(R"({"type":"ping"})");
        EXPECT_EQ(next(), kPong);
    }

    bool ended() { return !next().has_value(); }

  private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
};

std::string welcome(const std::string& id, const std::string& name) {
    return R"({"type":"welcome","device_id":")" + id + R"(","device_name":")" + name + R"("})";
}

const std::string kDevicesChanged = "devices-changed null";

TEST(PhoneConnection, HelloDecidesBetweenLoginPairingAndRefusal) {
    const std::string invalid = R"({"type":"rejected","reason":"token de emparejamiento inválido"})";
    const std::string pending = R"({"type":"pending"})";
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
            const auto seen = hub.db.rows("SELECT last_seen_at FROM devices WHERE id = 'd-mesa'");
            EXPECT_FALSE(std::holds_alternative<std::monostate>(seen.at(0).at(0)));
            continue;
        }
        EXPECT_EQ(phone.next(c.replies.size()), c.replies);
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
        if (oversized) {
            // Before login a phone may not make the hub hold a large message.
            phone.send(hello(std::string(kHelloMessageMax, 'x'), std::nullopt, kMesaToken));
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
        hello(std::string(2 * kHelloMessageMax, 'x'), std::nullopt, kMesaToken));  // ignored after login
    phone.expect_exactly({});
}

TEST(PhoneConnection, AnApprovedPhoneGetsATokenThatLogsItIn) {
    PhoneHub hub;
    std::string token;
    std::string device_id;
    {
        Phone phone(hub.port());
        phone.send(hello("Pixel", kPairingToken, std::nullopt));
        ASSERT_EQ(phone.next(), R"({"type":"pending"})");
        // Heard only once the desktop has answered.
        phone.send(R"({"type":"ping"})");
        const auto request_id = hub.app().pending_pairings->requests().at(0).request_id;
        ASSERT_TRUE(pairing::answer_pairing_request(hub.pairing(), request_id, true).ok());

        const auto approved = json::parse(phone.next().value_or("{}"));
        EXPECT_EQ(approved.value("type", ""), "approved");
        device_id = approved.value("device_id", "");
        token = approved.value("device_token", "");
        EXPECT_EQ(device_id.size(), 36u);
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(phone.next(3), (Lines{kState, kStates, kPong}));
        phone.expect_exactly({});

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
        EXPECT_TRUE(hub.db.rows("SELECT id FROM devices WHERE token = ?1", {token}).empty());
    }
    ASSERT_TRUE(hub.eventually([&] { return hub.connected().empty(); }));

    Phone again(hub.port());
    again.send(hello("Otro", std::nullopt, token));
    again.expect_exactly({welcome(device_id, "Pixel"), kState, kStates});
}

TEST(PhoneConnection, ARefusedOrAbandonedPairingIsRejected) {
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
        EXPECT_EQ(hub.db.rows("SELECT id FROM devices").size(), 2u);
        EXPECT_EQ(hub.connected(), Lines{});
        EXPECT_EQ(hub.count_events(kDevicesChanged), refused ? 1u : 0u);  // the desktop's own answer only
    }
}

TEST(PhoneConnection, AnswersEachMessageToThisPhoneAndChangesToEveryPhone) {
    const std::string no_button =
        R"({"type":"action_result","button_id":"zz","ok":false,"error":"botón no encontrado"})";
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
        mesa.send(hello("Mesa", std::nullopt, kMesaToken));
        sofa.send(hello("Sofa", std::nullopt, kSofaToken));
        EXPECT_EQ(mesa.next(3), (Lines{welcome("d-mesa", "Mesa"), kState, kStates}));
        EXPECT_EQ(sofa.next(3), (Lines{welcome("d-sofa", "Sofa"), kState, kStates}));
        mesa.send(c.frame);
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
        hub.add_button("b", "B", c.type, c.data, c.state_key);
        Phone mesa(hub.port());
        Phone sofa(hub.port());
        mesa.send(hello("Mesa", std::nullopt, kMesaToken));
        sofa.send(hello("Sofa", std::nullopt, kSofaToken));
        EXPECT_EQ(mesa.next(3).size(), 3u);
        EXPECT_EQ(sofa.next(3).size(), 3u);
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
    ASSERT_TRUE(hub.eventually([&] { return hub.count_events(kDevicesChanged) == 2; }));

    // The hub goes on serving.
    Phone next(hub.port());
    next.send(hello("Mesa", std::nullopt, kMesaToken));
    next.expect_exactly({welcome("d-mesa", "Mesa"), kState, kStates});
}

}  // namespace
}  // namespace qv::server
