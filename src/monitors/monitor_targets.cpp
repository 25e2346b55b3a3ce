/*
 * Turns open_app buttons and the desktop's JSON list into the process names the hub looks for, and
 * holds the two resulting lists. Both routes meet in process_name_of; an entry that yields no name
 * is dropped, so no target built here has an empty process. StateMonitor::pass swaps in new button
 * targets when a reload is due, takes a merged copy, and has is_process_running asked about each
 * target in it.
 */
#include "monitors/monitor_targets.hpp"

#include <cstdint>

#include "platform/process_table.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::monitors {

namespace {

constexpr std::string_view kProcessStart = "--processStart";

// The first white-space-separated token, if any.
std::optional<std::string> first_token(std::string_view text) {
    // Steps by decoded characters, with start at npos until the first one that is not white space.
    // In " App.exe -x" start becomes 1 and the space at 8 ends the token "App.exe".
    std::size_t at = 0;
    std::size_t start = std::string_view::npos;
    while (at < text.size()) {
        const std::size_t here = at;
        std::size_t length = 0;
        const bool space = utf8::is_white_space(utf8::decode(text, at, length));
        at += length;
        if (start == std::string_view::npos) {
            if (!space) start = here;
        } else if (space) {
            return std::string(text.substr(start, here - start));
        }
    }
    if (start == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start));
}

bool is_any_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The last component of a path read with Windows rules, as long as it is a plain name. Decks move
// between PCs, so a target written on Windows must give the same name here. Both separators count,
// except in verbatim paths (\\?\…), which take only the backslash; a drive (C:), UNC (\\server\share)
// or device (\\.\name) prefix is never a name.
std::optional<std::string> windows_file_name(std::string_view path) {
    // rest is the offset just after the prefix, 0 without one; only components from there on can
    // be the name. "C:\Apps\App.exe" gets rest 2, then the components "", "Apps" and "App.exe", of
    // which the last is returned.
    bool verbatim = false;
    std::size_t rest = 0;
    // Gives path.size() when no separator follows, so compare the result with the size before
    // stepping over one.
    const auto component_end = [&](std::size_t from, bool only_backslash) {
        std::size_t i = from;
        while (i < path.size() && !(only_backslash ? path[i] == '\\' : is_any_separator(path[i]))) ++i;
        return i;
    };
    if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) {
        const std::string_view head = path.substr(0, 4);
        // A slash among the first four characters rules out a verbatim path: "//?\a\b.exe" falls
        // through to the UNC case with "?" as server and "a" as share, and gives "b.exe".
        if (path.size() >= 4 && path[2] == '?' && path[3] == '\\' &&
            head.find('/') == std::string_view::npos) {
            verbatim = true;
            std::size_t at = 4;
            if (path.substr(at, 4) == "UNC\\") {
                at = component_end(at + 4, true);                        // server
                if (at < path.size()) at = component_end(at + 1, true);  // share
            } else if (path.size() >= at + 2 && is_ascii_letter(path[at]) && path[at + 1] == ':' &&
                       (path.size() == at + 2 || path[at + 2] == '\\')) {
                at += 2;
            } else {
                // Any other first component is itself the prefix: "\\?\C:x\a.exe" gives "a.exe",
                // while "\\?\C:x" gives nothing.
                at = component_end(at, true);
            }
            rest = at;
        } else if (path.size() >= 4 && path[2] == '.' && is_any_separator(path[3])) {
            rest = component_end(4, false);
        } else {
            const std::size_t server_end = component_end(2, false);
            const std::size_t share_start = server_end < path.size() ? server_end + 1 : server_end;
            const std::size_t share_end = component_end(share_start, false);
            // Without both a server and a share, rest stays 0 and the text is read as ordinary
            // components, so "\\server" gives "server".
            if (server_end > 2 && share_end > share_start) rest = share_end;
        }
    } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        // No separator has to follow the colon: "C:App.exe" gives "App.exe".
        rest = 2;
    }

    std::optional<std::string_view> last;
    std::size_t at = rest;
    // When at equals the size, one more round yields an empty component; after the last component
    // at is size + 1, which ends the loop.
    while (at <= path.size()) {
        const std::size_t end = component_end(at, verbatim);
        const std::string_view component = path.substr(at, end - at);
        // Empty components (repeated or trailing separators) vanish; so does "." outside verbatim paths.
        if (!component.empty() && (verbatim || component != ".")) last = component;
        at = end + 1;
    }
    // A final "." gets this far only in verbatim paths; "C:\Apps\." still gives "Apps", but
    // "C:\Apps\.." gives nothing.
    if (!last || *last == "." || *last == "..") return std::nullopt;
    return std::string(*last);
}

// How the reader names a value it did not expect.
std::string unexpected_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            // The replace handler substitutes invalid UTF-8; the default one would throw while the
            // error text is being built.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

Result<std::string> text_member(const json& value) {
    if (!value.is_string())
        return fail(texts::target_input_invalid_type(unexpected_value(value), "a string"));
    return value.get<std::string>();
}

}  // namespace

Result<MonitorTargetInput> monitor_target_input_from_json(const json& value) {
    constexpr std::string_view kRecord = "struct MonitorTargetInput";
    // The length is settled before any element is looked at, so a short array reports its length
    // even if its first element has the wrong type.
    if (value.is_array()) {
        if (value.size() < 3) {
            return fail(texts::target_input_invalid_length(value.size(),
                                                           "struct MonitorTargetInput with 3 elements"));
        }
        if (value.size() > 3)
            return fail(texts::target_input_invalid_length(value.size(), "fewer elements in array"));
        auto key = text_member(value[0]);
        if (!key) return key.failure();
        auto label = text_member(value[1]);
        if (!label) return label.failure();
        return MonitorTargetInput{std::move(*key), std::move(*label), value[2]};
    }
    if (!value.is_object()) return fail(texts::target_input_invalid_type(unexpected_value(value), kRecord));
    // Members are checked as they come (in key order), missing ones after that in field order.
    for (const char* name : {"key", "label"}) {
        const auto member = value.find(name);
        if (member != value.end() && !member->is_string()) {
            return fail(texts::target_input_invalid_type(unexpected_value(*member), "a string"));
        }
    }
    for (const char* name : {"key", "label", "action_data"}) {
        if (!value.contains(name)) return fail(texts::target_input_missing_field(name));
    }
    // The loops above guarantee that the members exist and that both texts are strings.
    // action_data may be any JSON value, even null; process_name_of finds no name in one that is
    // not an object.
    return MonitorTargetInput{value.at("key").get<std::string>(), value.at("label").get<std::string>(),
                              value.at("action_data")};
}

Result<std::vector<MonitorTargetInput>> monitor_target_inputs_from_json(const json& value) {
    if (!value.is_array())
        return fail(texts::target_input_invalid_type(unexpected_value(value), "a sequence"));
    std::vector<MonitorTargetInput> inputs;
    inputs.reserve(value.size());
    for (const auto& element : value) {
        auto input = monitor_target_input_from_json(element);
        if (!input) return input.failure();
        inputs.push_back(std::move(*input));
    }
    return inputs;
}

Result<std::vector<MonitorTargetInput>> read_monitor_target_inputs(std::string_view text) {
    auto value = read_json(text);
    if (!value) return value.failure();
    return monitor_target_inputs_from_json(*value);
}

// A name after --processStart in args wins over the file name in target, which may be just a
// launcher: target "C:\Apps\Update.exe" with args "--processStart App.exe" gives "App.exe". If
// only white space follows the option, target decides. Members that are not strings count as
// absent.
std::optional<std::string> process_name_of(const json& action_data) {
    if (!action_data.is_object()) return std::nullopt;
    const auto args = action_data.find("args");
    if (args != action_data.end() && args->is_string()) {
        const auto& text = args->get_ref<const std::string&>();
        const auto found = text.find(kProcessStart);
        if (found != std::string::npos) {
            // Quotes and "=" stay part of the token: "--processStart=App.exe" watches "=App.exe".
            if (auto token = first_token(std::string_view(text).substr(found + kProcessStart.size())))
                return token;
        }
    }
    const auto target = action_data.find("target");
    if (target != action_data.end() && target->is_string()) {
        return windows_file_name(target->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<MonitorTarget> target_from_button(const content::Button& button) {
    if (button.action_type != "open_app") return std::nullopt;
    // Stored action data is read like any JSON text, a repeated key keeping its last value.
    auto data = read_json(button.action_data, JsonReadOptions{.reject_duplicate_keys = false});
    // Unreadable data drops this button silently, so one bad row does not keep the other buttons
    // from being watched.
    if (!data) return std::nullopt;
    auto process = process_name_of(*data);
    if (!process) return std::nullopt;
    // A key of spaces is still a key: only the empty text falls back to the id.
    std::string key = button.state_key && !button.state_key->empty() ? *button.state_key : button.id;
    return MonitorTarget{std::move(key), button.label, std::move(*process)};
}

std::vector<MonitorTarget> targets_from_buttons(const std::vector<content::Button>& buttons) {
    std::vector<MonitorTarget> targets;
    for (const auto& button : buttons) {
        if (auto target = target_from_button(button)) targets.push_back(std::move(*target));
    }
    return targets;
}

// The result can be shorter than the input: entries without a process name are skipped, not
// reported as errors.
std::vector<MonitorTarget> convert_monitor_targets(const std::vector<MonitorTargetInput>& inputs) {
    std::vector<MonitorTarget> targets;
    for (const auto& input : inputs) {
        if (auto process = process_name_of(input.action_data)) {
            targets.push_back(MonitorTarget{input.key, input.label, std::move(*process)});
        }
    }
    return targets;
}

std::vector<MonitorTarget> merged_targets(const std::vector<MonitorTarget>& desktop_targets,
                                          const std::vector<MonitorTarget>& button_targets) {
    std::vector<MonitorTarget> merged = desktop_targets;
    // merged grows during the loop, so a button is also compared with earlier buttons: desktop
    // keys [a] and button keys [a, b, b] give [a, b]. Keys repeated within the desktop list are
    // left as they are.
    for (const auto& target : button_targets) {
        bool present = false;
        for (const auto& kept : merged) {
            if (kept.key == target.key) {
                present = true;
                break;
            }
        }
        if (!present) merged.push_back(target);
    }
    return merged;
}

void MonitorTargets::replace_button_targets(std::vector<MonitorTarget> targets) {
    std::vector<MonitorTarget> old;  // freed after the lock is released
    std::lock_guard lock(mutex_);
    old = std::exchange(button_targets_, std::move(targets));
}

void MonitorTargets::replace_desktop_targets(std::vector<MonitorTarget> targets) {
    // Must stay above the lock: locals are destroyed in reverse order, so the mutex is released
    // before the old list is freed.
    std::vector<MonitorTarget> old;
    std::lock_guard lock(mutex_);
    old = std::exchange(desktop_targets_, std::move(targets));
}

// One lock covers both reads, so no replacement can fall between them. The caller gets a copy to
// use after the unlock, which lets StateMonitor::pass go on to the state lock without holding this
// one.
std::vector<MonitorTarget> MonitorTargets::merged() const {
    std::lock_guard lock(mutex_);
    return merged_targets(desktop_targets_, button_targets_);
}

std::vector<MonitorTarget> MonitorTargets::button_targets() const {
    std::lock_guard lock(mutex_);
    return button_targets_;
}

std::vector<MonitorTarget> MonitorTargets::desktop_targets() const {
    std::lock_guard lock(mutex_);
    return desktop_targets_;
}

// StateMonitor::pass hands this to apply_pass, which calls it with the state lock held, so it must
// take none of our locks. An empty table means not running.
bool is_process_running(const platform::ProcessTable& table, std::string_view name) {
    for (const auto& process : table.entries()) {
        if (platform::process_name_matches(name, process.name)) return true;
    }
    return false;
}

}  // namespace qv::monitors
