// Running a button's action on this PC. The desktop pages' `run_action` and a phone's press share one
// dispatcher, so both reach the same executors and answer with the same texts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/app_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::commands {

namespace asio = boost::asio;

// One press, as either caller has prepared it.
struct ActionRequest {
    std::string action_type;
    json action_data;
    // Marked launching before an "open_app" runs; the two callers choose it by different rules. Ignored
    // for every other type.
    std::optional<std::string> launch_key;
    // Handed to macros and webhooks.
    std::string button_id;
    // The data was read from the local database's button `button_id`, so a legacy OBS password that has
    // just been moved into the credential store can be dropped from it.
    bool stored_button = false;
};

// "obs", "macro", "n8n_webhook" and "discord_action" go to their integrations; everything else, "open_app"
// included, to the action registry on the blocking pool. A macro is only started: the answer comes at
// once and the macro reports to the phones on its own.
asio::awaitable<Outcome> dispatch_action(std::shared_ptr<AppState> app, ActionRequest request);

// The desktop command. A state key is marked launching for "open_app" exactly as given (the empty
// text included) and only when given; an absent button id is the empty text.
asio::awaitable<Outcome> run_action(std::shared_ptr<AppState> app, std::string action_type, json action_data,
                                    std::optional<std::string> state_key,
                                    std::optional<std::string> button_id);

}  // namespace qv::commands
