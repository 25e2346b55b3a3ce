// The phone protocol: what a phone may send (ClientMsg), what the hub sends back (ServerMsg), how one
// text frame is read into the former and how the latter is written as one text frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/records.hpp"
#include "transport/state_records.hpp"
#include "util/result.hpp"

namespace qv::transport {

// Phone to hub. Each kind's fields are in wire order; an optional field is absent or null on the wire.
namespace client_msg {

struct Hello {
    std::string device_name;
    std::optional<std::string> pairing_token;
    std::optional<std::string> device_token;
    bool operator==(const Hello&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
struct RequestState {
    bool operator==(const RequestState&) const = default;
};
struct CreatePage {
    std::string name;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    bool operator==(const CreatePage&) const = default;
};
struct UpdatePage {
    std::string id;
    std::string name;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    bool operator==(const UpdatePage&) const = default;
};
struct DeletePage {
    std::string id;
    bool operator==(const DeletePage&) const = default;
};
struct CreateButton {
    std::string page_id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::optional<std::string> action_type;
    std::optional<std::string> action_data;  // the action's settings as JSON text, never an object
    std::optional<std::string> state_key;
    bool operator==(const CreateButton&) const = default;
};
struct UpdateButton {
    std::string id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::optional<std::string> action_type;
    std::optional<std::string> action_data;
    std::optional<std::string> state_key;
    std::optional<std::int64_t> position;  // absent keeps the stored position
    bool operator==(const UpdateButton&) const = default;
};
struct DeleteButton {
    std::string id;
    bool operator==(const DeleteButton&) const = default;
};
struct ReorderButtons {
    std::string page_id;
    std::vector<std::string> ordered_ids;
    bool operator==(const ReorderButtons&) const = default;
};
struct ExecuteAction {
    std::string button_id;
    bool operator==(const ExecuteAction&) const = default;
};

}  // namespace client_msg

using ClientMsg = std::variant<client_msg::Hello, client_msg::Ping, client_msg::RequestState,
                               client_msg::CreatePage, client_msg::UpdatePage, client_msg::DeletePage,
                               client_msg::CreateButton, client_msg::UpdateButton, client_msg::DeleteButton,
                               client_msg::ReorderButtons, client_msg::ExecuteAction>;

// Hub to phone. Every member is always written, absent optional texts as null.
namespace server_msg {

struct Welcome {
    std::string device_id;
    std::string device_name;
    bool operator==(const Welcome&) const = default;
};
struct Pending {
    bool operator==(const Pending&) const = default;
};
struct Approved {
    std::string device_id;
    std::string device_token;
    bool operator==(const Approved&) const = default;
};
struct Rejected {
    std::string reason;
    bool operator==(const Rejected&) const = default;
};
struct Pong {
    bool operator==(const Pong&) const = default;
};
struct State {
    std::vector<content::Page> pages;
    std::vector<content::Button> buttons;
    bool operator==(const State&) const = default;
};
struct ActionResult {
    std::string button_id;
    bool ok = false;
    std::optional<std::string> error;  // null when ok
    bool operator==(const ActionResult&) const = default;
};
struct WebhookEvent {
    std::string exec_id;
    std::optional<std::string> button_id;
    std::string status;
    std::optional<std::string> message;
    bool operator==(const WebhookEvent&) const = default;
};
struct States {
    std::vector<monitors::StateEntry> states;
    bool operator==(const States&) const = default;
};
struct StateChanged {
    std::string key;
    monitors::AppRunState value = monitors::AppRunState::off;
    bool operator==(const StateChanged&) const = default;
};
struct MacroProgress {
    std::string button_id;
    std::uint64_t step_index = 0;
    std::uint64_t total = 0;
    bool operator==(const MacroProgress&) const = default;
};
struct MacroDone {
    std::string button_id;
    bool operator==(const MacroDone&) const = default;
};
struct MacroFailed {
    std::string button_id;
    std::uint64_t step_index = 0;
    std::string error;
    bool operator==(const MacroFailed&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

}  // namespace server_msg

using ServerMsg =
    std::variant<server_msg::Welcome, server_msg::Pending, server_msg::Approved, server_msg::Rejected,
                 server_msg::Pong, server_msg::State, server_msg::ActionResult, server_msg::WebhookEvent,
                 server_msg::States, server_msg::StateChanged, server_msg::MacroProgress,
                 server_msg::MacroDone, server_msg::MacroFailed, server_msg::Error>;

// Reads one text frame. The error text is for diagnosis only: a frame that does not parse is dropped
// without an answer. Never throws, whatever the input.
Result<ClientMsg> parse_client_msg(std::string_view frame);

// Compact JSON, "type" first, then the kind's members in declared order. Never fails.
std::string serialize_server_msg(const ServerMsg& msg);

// A message serialised once and shared read-only by every queue it is put in: a message meant for many
// phones is never copied or written out again per phone.
using SharedText = std::shared_ptr<const std::string>;
SharedText share_server_msg(const ServerMsg& msg);

// The bytes of `state` for these lists, without copying them into a message first.
std::string serialize_state(const std::vector<content::Page>& pages,
                            const std::vector<content::Button>& buttons);

}  // namespace qv::transport
