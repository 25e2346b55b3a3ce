#include "server/dispatch.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "actions/dispatch.hpp"
#include "content/content.hpp"
#include "db/db_pool.hpp"
#include "server/ws_helpers.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"
#include "util/json.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

namespace client_msg = transport::client_msg;
namespace server_msg = transport::server_msg;
using App = std::shared_ptr<AppState>;

// Stored action data that does not read as JSON is not an error by itself: the executor sees null and
// names the field it misses. Duplicate keys are free-form JSON's business: the last one wins.
json parsed_action_data(const std::string& text) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto value = read_json(text, options);
    return value ? std::move(*value) : json(nullptr);
}

// The button comes from the deck the hub holds: a press never waits on the database, except for the
// first read after start or after a failed read.
asio::awaitable<Outcome> press_button(App app, std::string button_id) {
    auto held = app->content->held();
    if (!held || !held->readable()) held = co_await app->content->current(app->pool);
    if (!held->readable()) co_return fail(held->error());
    const content::Button* button = held->find_button(button_id);
    if (button == nullptr) co_return fail(texts::button_not_found());

    actions::ActionPress press;
    press.data = parsed_action_data(button->action_data);
    // A phone's button always marks its application: by its state key, or by its own id without one.
    if (button->action_type == "open_app")
        press.launch_key = button->state_key && !button->state_key->empty() ? *button->state_key : button->id;
    press.type = button->action_type;
    press.button_id = std::move(button_id);
    press.stored_button = true;
    actions::ActionRunner runner{app->actions, app->blocking};
    co_return co_await actions::dispatch_action(std::move(runner), std::move(press));
}

asio::awaitable<void> on_hello(App, PhoneReplies&, client_msg::Hello) {
    co_return;  // already logged in: a second hello changes nothing
}

asio::awaitable<void> on_ping(App, PhoneReplies& phone, client_msg::Ping) {
    transport::ServerMsg pong = server_msg::Pong{};
    co_await phone.send(std::move(pong));
}

asio::awaitable<void> on_request_state(App app, PhoneReplies& phone, client_msg::RequestState) {
    const auto held = co_await app->content->current(app->pool);
    co_await phone.send_text(held->message());
}

// A change's own result is not reported: every phone, this one included, sees the deck as it now is,
// changed or not.
asio::awaitable<void> on_create_page(App app, PhoneReplies&, client_msg::CreatePage m) {
    content::DeckChange change = content::change::CreatePage{std::move(m.name), m.rows, m.cols, {}, 0};
    co_await change_deck(std::move(app), std::move(change));
}

asio::awaitable<void> on_update_page(App app, PhoneReplies&, client_msg::UpdatePage m) {
    content::DeckChange change =
        content::change::UpdatePage{std::move(m.id), std::move(m.name), m.rows, m.cols};
    co_await change_deck(std::move(app), std::move(change));
}

asio::awaitable<void> on_delete_page(App app, PhoneReplies&, client_msg::DeletePage m) {
    content::DeckChange change = content::change::DeletePage{std::move(m.id)};
    co_await change_deck(std::move(app), std::move(change));
}

asio::awaitable<void> on_create_button(App app, PhoneReplies&, client_msg::CreateButton m) {
    content::DeckChange change = content::change::CreateButton{std::move(m.page_id),
                                                               std::move(m.label),
                                                               std::move(m.icon),
                                                               std::move(m.color),
                                                               std::move(m.action_type),
                                                               std::move(m.action_data),
                                                               std::move(m.state_key),
                                                               {},
                                                               0};
    co_await change_deck(std::move(app), std::move(change));
}

asio::awaitable<void> on_update_button(App app, PhoneReplies&, client_msg::UpdateButton m) {
    content::DeckChange change = content::change::UpdateButton{
        std::move(m.id),          std::move(m.label),       std::move(m.icon),      std::move(m.color),
        std::move(m.action_type), std::move(m.action_data), std::move(m.state_key), m.position};
    co_await change_deck(std::move(app), std::move(change));
}

asio::awaitable<void> on_delete_button(App app, PhoneReplies&, client_msg::DeleteButton m) {
    content::DeckChange change = content::change::DeleteButton{std::move(m.id)};
    co_await change_deck(std::move(app), std::move(change));
}

asio::awaitable<void> on_reorder_buttons(App app, PhoneReplies&, client_msg::ReorderButtons m) {
    content::DeckChange change =
        content::change::ReorderButtons{std::move(m.page_id), std::move(m.ordered_ids)};
    co_await change_deck(std::move(app), std::move(change));
}

// The result goes straight to this phone, so it arrives before anything the press queued for every
// phone (a launching state, a macro's progress).
asio::awaitable<void> on_execute_action(App app, PhoneReplies& phone, client_msg::ExecuteAction m) {
    const Outcome outcome = co_await press_button(std::move(app), m.button_id);
    server_msg::ActionResult result;
    result.button_id = std::move(m.button_id);  // the phone's id, also when no button has it
    result.ok = outcome.ok();
    if (!outcome.ok()) result.error = outcome.error();
    transport::ServerMsg reply = std::move(result);
    co_await phone.send(std::move(reply));
}

// One handler per message kind: a kind without one does not compile.
struct Handlers {
    App app;
    PhoneReplies& phone;

    asio::awaitable<void> operator()(client_msg::Hello& m) const {
        return on_hello(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::Ping& m) const { return on_ping(app, phone, std::move(m)); }
    asio::awaitable<void> operator()(client_msg::RequestState& m) const {
        return on_request_state(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::CreatePage& m) const {
        return on_create_page(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::UpdatePage& m) const {
        return on_update_page(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::DeletePage& m) const {
        return on_delete_page(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::CreateButton& m) const {
        return on_create_button(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::UpdateButton& m) const {
        return on_update_button(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::DeleteButton& m) const {
        return on_delete_button(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::ReorderButtons& m) const {
        return on_reorder_buttons(app, phone, std::move(m));
    }
    asio::awaitable<void> operator()(client_msg::ExecuteAction& m) const {
        return on_execute_action(app, phone, std::move(m));
    }
};

}  // namespace

asio::awaitable<void> handle_client_message(std::shared_ptr<AppState> app, PhoneReplies& phone,
                                            std::string text) {
    auto msg = transport::parse_client_msg(text);
    std::string().swap(text);  // the message is read: its text (up to 64 MiB) is not kept while it runs
    if (!msg) co_return;
    const Handlers handlers{std::move(app), phone};
    auto handled = std::visit(handlers, *msg);
    co_await std::move(handled);
}

}  // namespace qv::server
