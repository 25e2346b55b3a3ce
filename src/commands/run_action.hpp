// The desktop pages' `run_action`: a button's action run on this PC through the same table and the
// same dispatch as a phone's press, so both reach the same executors and answer with the same texts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actions/registry.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::commands {

namespace asio = boost::asio;

// A state key is marked launching for "open_app" exactly as given (the empty text included) and only
// when given; an absent button id is the empty text.
asio::awaitable<Outcome> run_action(actions::ActionRunner runner, std::string action_type, json action_data,
                                    std::optional<std::string> state_key,
                                    std::optional<std::string> button_id);

}  // namespace qv::commands
