/*
 * Turns JSON frames from phones into `ClientMsg` values and `ServerMsg` values into JSON text. An
 * incoming frame is first tried as a compact press; otherwise its top level is read, its tag is
 * looked up in `kKinds`, and the entry found there supplies the reader for the object or the array
 * form. Both readers walk the same `Wire<Msg>::fields` tuple, and the type of each member selects
 * the `read_value` overload. Outgoing messages are dispatched by `std::visit` to a `write`
 * overload, which adds members to an object its caller has opened. Nothing mutable is shared
 * between calls.
 */
#include "transport/messages.hpp"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "util/json.hpp"

namespace qv::transport {
namespace {

using Members = std::vector<std::pair<std::string, json>>;

// Ties a JSON key to the struct member it fills. `T` carries the member's type, which later
// selects the `read_value` overload and decides whether the key may be absent.
template <class Msg, class T>
struct Field {
    std::string_view key;
    T Msg::*member;
};

// Deduces the message and member types from the pointer, so the tuples below can mix fields of
// different types without spelling them out.
template <class Msg, class T>
constexpr Field<Msg, T> field(std::string_view key, T Msg::*member) {
    return {key, member};
}

// The wire shape of each phone message: its tag and its fields in wire order. The array form takes
// the fields by position in this same order.
template <class Msg>
struct Wire;

template <>
struct Wire<client_msg::Hello> {
    using M = client_msg::Hello;
    static constexpr std::string_view tag = "hello";
    static constexpr auto fields =
        std::tuple{field("device_name", &M::device_name), field("pairing_token", &M::pairing_token),
                   field("device_token", &M::device_token)};
};
template <>
struct Wire<client_msg::Ping> {
    static constexpr std::string_view tag = "ping";
    // With no fields the readers' fold over && is true, so the object form needs just the tag and
    // the array form is exactly ["ping"].
    static constexpr auto fields = std::tuple<>{};
};
template <>
struct Wire<client_msg::RequestState> {
    static constexpr std::string_view tag = "request_state";
    static constexpr auto fields = std::tuple<>{};
};
template <>
struct Wire<client_msg::CreatePage> {
    using M = client_msg::CreatePage;
    static constexpr std::string_view tag = "create_page";
    // Moving an entry changes the meaning of the array form, which reads tag, name, rows, cols by
    // position; the object form looks fields up by key and would still accept the same frames.
    static constexpr auto fields =
        std::tuple{field("name", &M::name), field("rows", &M::rows), field("cols", &M::cols)};
};
template <>
struct Wire<client_msg::UpdatePage> {
    using M = client_msg::UpdatePage;
    static constexpr std::string_view tag = "update_page";
    static constexpr auto fields = std::tuple{field("id", &M::id), field("name", &M::name),
                                              field("rows", &M::rows), field("cols", &M::cols)};
};
template <>
struct Wire<client_msg::DeletePage> {
    using M = client_msg::DeletePage;
    static constexpr std::string_view tag = "delete_page";
    static constexpr auto fields = std::tuple{field("id", &M::id)};
};
template <>
struct Wire<client_msg::CreateButton> {
    using M = client_msg::CreateButton;
    static constexpr std::string_view tag = "create_button";
    static constexpr auto fields = std::tuple{field("page_id", &M::page_id),
                                              field("label", &M::label),
                                              field("icon", &M::icon),
                                              field("color", &M::color),
                                              field("action_type", &M::action_type),
                                              field("action_data", &M::action_data),
                                              field("state_key", &M::state_key)};
};
template <>
struct Wire<client_msg::UpdateButton> {
    using M = client_msg::UpdateButton;
    static constexpr std::string_view tag = "update_button";
    // Eight fields, so the array form has nine elements with `position` last; `create_button` has
    // seven fields and takes eight elements.
    static constexpr auto fields = std::tuple{field("id", &M::id),
                                              field("label", &M::label),
                                              field("icon", &M::icon),
                                              field("color", &M::color),
                                              field("action_type", &M::action_type),
                                              field("action_data", &M::action_data),
                                              field("state_key", &M::state_key),
                                              field("position", &M::position)};
};
template <>
struct Wire<client_msg::DeleteButton> {
    using M = client_msg::DeleteButton;
    static constexpr std::string_view tag = "delete_button";
    static constexpr auto fields = std::tuple{field("id", &M::id)};
};
template <>
struct Wire<client_msg::ReorderButtons> {
    using M = client_msg::ReorderButtons;
    static constexpr std::string_view tag = "reorder_buttons";
    static constexpr auto fields =
        std::tuple{field("page_id", &M::page_id), field("ordered_ids", &M::ordered_ids)};
};
template <>
struct Wire<client_msg::ExecuteAction> {
    using M = client_msg::ExecuteAction;
    static constexpr std::string_view tag = "execute_action";
    static constexpr auto fields = std::tuple{field("button_id", &M::button_id)};
};

// Lets `read_object` decide at compile time whether a missing key is acceptable for a member.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// No conversion is attempted: a number or a null is refused for a text field, and `out` then keeps
// its old value.
bool read_value(const json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get_ref<const std::string&>();
    return true;
}

// Only a number written as an integer counts: the reader keeps 3.0, 1e2, -0 and anything out of
// range as floating point, so they fail here even when their value is whole.
bool read_value(const json& value, std::int64_t& out) {
    const auto number = json_int64(value);
    if (!number) return false;
    out = *number;
    return true;
}

// One element that is not a string fails the whole list. `out` may then hold the elements before
// it, which does no harm because the readers drop the whole message on failure. An empty array is
// accepted.
bool read_value(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return false;
        out.push_back(element.get_ref<const std::string&>());
    }
    return true;
}

// A null clears the member, but a value of the wrong type is an error, not an absence. The
// overloads for plain types must stay above this template: `std::string` and `std::int64_t` do not
// bring this namespace into argument-dependent lookup, so later declarations would not be found.
template <class T>
bool read_value(const json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T inner{};
    if (!read_value(value, inner)) return false;
    out = std::move(inner);
    return true;
}

// Gives texts such as: falta el campo 'name'. The key comes from the `Wire` table, not from the
// frame.
std::string field_error(std::string_view what, std::string_view key) {
    return std::string(what) + " '" + std::string(key) + "'";
}

// Scans all members once per wire field, so the order of keys in the frame is free and unknown
// keys are ignored. The problem reported is the first in wire order, which need not be the first
// in the frame.
template <class Msg>
Result<ClientMsg> read_object(const Members& members) {
    Msg msg{};
    std::string problem;
    const auto read_one = [&](const auto& f) {
        const json* found = nullptr;
        for (const auto& [key, value] : members) {
            if (key != f.key) continue;
            // The scan goes on after a match to reach this check; a repeated key is refused even
            // when both values are equal.
            if (found) {
                problem = field_error("campo repetido", f.key);
                return false;
            }
            found = &value;
        }
        if (!found) {
            // An absent optional key leaves the member as `Msg{}` made it, whereas an explicit
            // null goes through `read_value` and resets it. The array form has no such exception:
            // there the place must be filled, if only with null.
            if constexpr (is_optional<std::remove_reference_t<decltype(msg.*f.member)>>::value) return true;
            problem = field_error("falta el campo", f.key);
            return false;
        }
        if (!read_value(*found, msg.*f.member)) {
            problem = field_error("tipo no válido en el campo", f.key);
            return false;
        }
        return true;
    };
    // The fold stops at the first field that fails, so `problem` keeps that field's text and is
    // not overwritten by a later one.
    const bool ok = std::apply([&](const auto&... f) { return (read_one(f) && ...); }, Wire<Msg>::fields);
    if (!ok) return fail(problem);
    return ClientMsg(std::move(msg));
}

// elements[0] is the tag; the fields follow by position, every one of them present.
template <class Msg>
Result<ClientMsg> read_array(const std::vector<json>& elements) {
    constexpr std::size_t field_count = std::tuple_size_v<std::remove_const_t<decltype(Wire<Msg>::fields)>>;
    // This check keeps the indexing below in bounds, since `next` runs from 1 to `field_count`.
    // For `reorder_buttons`, with two fields, exactly three elements pass; two or four are
    // refused.
    if (elements.size() != field_count + 1) return fail("número de elementos no válido");
    Msg msg{};
    std::string problem;
    std::size_t next = 1;
    const auto read_one = [&](const auto& f) {
        if (read_value(elements[next++], msg.*f.member)) return true;
        problem = field_error("tipo no válido en el campo", f.key);
        return false;
    };
    // && evaluates left to right, so the elements are taken in order.
    const bool ok = std::apply([&](const auto&... f) { return (read_one(f) && ...); }, Wire<Msg>::fields);
    if (!ok) return fail(problem);
    return ClientMsg(std::move(msg));
}

// One row of the lookup table. The readers are templates, but a tag is known only at run time, so
// each pair is stored as plain function pointers with a common signature.
struct Kind {
    std::string_view tag;
    Result<ClientMsg> (*from_object)(const Members&);
    Result<ClientMsg> (*from_array)(const std::vector<json>&);
};

// Built from the variant itself, so a new message kind without a wire shape does not compile.
template <class... Msg>
constexpr std::array<Kind, sizeof...(Msg)> make_kinds(std::variant<Msg...>*) {
    return {Kind{Wire<Msg>::tag, &read_object<Msg>, &read_array<Msg>}...};
}
// The null pointer only carries the variant's type into the deduction and is never dereferenced.
constexpr auto kKinds = make_kinds(static_cast<ClientMsg*>(nullptr));

// Compares the tag exactly, case included. The pointer returned leads into `kKinds` and so stays
// valid; null stands both for a tag that is not a string and for an unknown one.
const Kind* find_kind(const json& tag) {
    if (!tag.is_string()) return nullptr;
    const auto& text = tag.get_ref<const std::string&>();
    for (const auto& kind : kKinds)
        if (kind.tag == text) return &kind;
    return nullptr;
}

// The `write` overloads add members only; the braces around them come from `serialize_server_msg`.
// A variant alternative without a matching overload stops the `std::visit` there from compiling.
void write(const server_msg::Welcome& m, JsonWriter& out) {
    out.member("type", "welcome").member("device_id", m.device_id).member("device_name", m.device_name);
}
void write(const server_msg::Pending&, JsonWriter& out) {
    out.member("type", "pending");
}
void write(const server_msg::Approved& m, JsonWriter& out) {
    out.member("type", "approved").member("device_id", m.device_id).member("device_token", m.device_token);
}
void write(const server_msg::Rejected& m, JsonWriter& out) {
    out.member("type", "rejected").member("reason", m.reason);
}
void write(const server_msg::Pong&, JsonWriter& out) {
    out.member("type", "pong");
}
// Shared by the `State` message and `serialize_state`, so both produce the same text for the same
// lists.
void write_state(const std::vector<content::Page>& pages, const std::vector<content::Button>& buttons,
                 JsonWriter& out) {
    out.member("type", "state").key("pages");
    content::serialize_page_list(pages, out);
    out.key("buttons");
    content::serialize_button_list(buttons, out);
}
void write(const server_msg::State& m, JsonWriter& out) {
    write_state(m.pages, m.buttons, out);
}
void write(const server_msg::ActionResult& m, JsonWriter& out) {
    out.member("type", "action_result")
        .member("button_id", m.button_id)
        .member("ok", m.ok)
        .member("error", m.error);
}
void write(const server_msg::WebhookEvent& m, JsonWriter& out) {
    out.member("type", "webhook_event")
        .member("exec_id", m.exec_id)
        .member("button_id", m.button_id)
        .member("status", m.status)
        .member("message", m.message);
}
void write(const server_msg::States& m, JsonWriter& out) {
    out.member("type", "states").key("states").begin_array();
    for (const auto& entry : m.states) monitors::serialize_state_entry(entry, out);
    out.end_array();
}
void write(const server_msg::StateChanged& m, JsonWriter& out) {
    out.member("type", "state_changed")
        .member("key", m.key)
        .member("value", monitors::serialize_app_run_state(m.value));
}
void write(const server_msg::MacroProgress& m, JsonWriter& out) {
    out.member("type", "macro_progress")
        .member("button_id", m.button_id)
        .member("step_index", m.step_index)
        .member("total", m.total);
}
void write(const server_msg::MacroDone& m, JsonWriter& out) {
    out.member("type", "macro_done").member("button_id", m.button_id);
}
void write(const server_msg::MacroFailed& m, JsonWriter& out) {
    out.member("type", "macro_failed")
        .member("button_id", m.button_id)
        .member("step_index", m.step_index)
        .member("error", m.error);
}
void write(const server_msg::Error& m, JsonWriter& out) {
    out.member("type", "error").member("message", m.message);
}

// A press exactly as phones write it, read without the general reader: it is the message a phone sends
// again and again while someone waits for the answer. Only the compact form with an id of printable ASCII
// (no quote, no backslash) is taken here; any other text (spaces, escapes, other bytes, more members)
// goes through the strict reader, which reads this form to the same message.
std::optional<ClientMsg> read_compact_press(std::string_view frame) {
    constexpr std::string_view head = R"({"type":"execute_action","button_id":")";
    constexpr std::string_view tail = R"("})";
    // The length check matters because head and tail can overlap on one quote: a frame that is the
    // head plus a closing brace, 39 characters, passes both other tests, and the subtraction below
    // would wrap around. The shortest frame taken has 40 characters and an empty id; with the id
    // b1 it has 42, and `substr` takes 2 characters from offset 38.
    if (frame.size() < head.size() + tail.size() || !frame.starts_with(head) || !frame.ends_with(tail))
        return std::nullopt;
    const auto id = frame.substr(head.size(), frame.size() - head.size() - tail.size());
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        // Refusing a quote also keeps further members out of the id: with "x":"y" after the button
        // id the frame still matches head and tail, and the id would swallow that member.
        if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\') return std::nullopt;
    }
    return ClientMsg(client_msg::ExecuteAction{std::string(id)});
}

}  // namespace

Result<ClientMsg> parse_client_msg(std::string_view frame) {
    // An empty answer is no error, only a sign that the general path below must judge the frame.
    if (auto press = read_compact_press(frame)) return std::move(*press);
    // The outer members are kept as written, duplicates included, so a repeated "type" or field is
    // caught here; repeated keys deeper down sit inside members nobody reads and are let through.
    auto top = read_json_top_level(frame, {.max_depth = 127, .reject_duplicate_keys = false});
    if (!top) return top.failure();

    if (top->is_array) {
        // Must come before `front()`, which is undefined on an empty vector.
        if (top->elements.empty()) return fail("falta el tipo");
        const Kind* kind = find_kind(top->elements.front());
        if (!kind) return fail("tipo no válido");
        return kind->from_array(top->elements);
    }

    // The tag may come anywhere in the object, hence the whole object is read before it is looked at.
    const json* tag = nullptr;
    for (const auto& [key, value] : top->members) {
        if (key != "type") continue;
        // Two tags are refused even when they agree, so the kind never depends on which of them is
        // looked at.
        if (tag) return fail("tipo repetido");
        tag = &value;
    }
    if (!tag) return fail("falta el tipo");
    const Kind* kind = find_kind(*tag);
    if (!kind) return fail("tipo no válido");
    // The members are passed on with "type" still among them; no `Wire` has a field of that name,
    // so `read_object` skips it.
    return kind->from_object(top->members);
}

std::string serialize_server_msg(const ServerMsg& msg) {
    JsonWriter out;
    out.begin_object();
    std::visit([&](const auto& m) { write(m, out); }, msg);
    out.end_object();
    return out.take();
}

// The text is const once made, so several holders can share it across threads without a copy or a
// lock on the string.
SharedText share_server_msg(const ServerMsg& msg) {
    return std::make_shared<const std::string>(serialize_server_msg(msg));
}

// Gives the same text as serialising a `State` message, but borrows the lists, so a caller that
// keeps its deck need not copy pages and buttons into a message first.
std::string serialize_state(const std::vector<content::Page>& pages,
                            const std::vector<content::Button>& buttons) {
    JsonWriter out;
    out.begin_object();
    write_state(pages, buttons, out);
    out.end_object();
    return out.take();
}

}  // namespace qv::transport
