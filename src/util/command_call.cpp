/*
 * Runs a command's handler and carries its single answer to the sink. Copies of a reply share the
 * sink and the answered flag, so whichever answers first takes the flag and the rest do nothing.
 */
#include "util/command_call.hpp"

#include <utility>

#include "util/exception_text.hpp"
#include "util/texts.hpp"

namespace qv {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Reply::resolve(std::string json_text) const {
    // Tested before the flag is taken, so that the rejection can still be the answer.
    if (!json::accept(json_text)) return reject(texts::invalid_command_result());
    // `exchange` sets and reads the flag in one step, so two threads cannot both pass.
    if (state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(true, std::move(json_text));
}

void Reply::reject(std::string message) const {
    if (state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(false, std::move(message));
}

void Reply::answer(Result<std::string> json_text_or_error) const {
    if (json_text_or_error) return resolve(std::move(*json_text_or_error));
    reject(json_text_or_error.error());
}

bool Reply::answered() const {
    return state_->answered.load();
}

void dispatch_call(const CommandHandler& handler, const CallOrigin& origin, const std::string& cmd,
                   const json& args, const Reply& reply) {
    try {
        // If the handler already answered, this rejection has no effect.
        if (!handler || !handler(origin, cmd, args, reply)) reply.reject(texts::command_not_found(cmd));
    } catch (...) {
        reply.reject(texts::command_threw(exception_text(std::current_exception())));
    }
}

}  // namespace qv
