/*
 * Trims tool output and turns the result of a waited-for run into one outcome, testing start
 * failure, time limit, exit code and error output in that order.
 */
#include "platform/linux/waited_tool.hpp"

#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::platform {

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return "";
    // For "  ab \n" the first kept position is 2 and the last is 3, so the length is 3 - 2 + 1 =
    // 2.
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

Outcome waited_tool_outcome(const std::string& program, const Result<RunOutput>& ran, bool busy_is_started) {
    if (!ran) return ran.failure();
    if (ran->timed_out) {
        if (busy_is_started) return success();
        return fail(texts::with_cause(program, texts::still_running()));
    }
    if (ran->exit_code == 0) return success();
    // Tools write in the user's language and encoding; our texts are UTF-8.
    auto complaint = utf8::lossy(trim_blanks(ran->err));
    if (!complaint.empty()) return fail(std::move(complaint));
    return fail(texts::tool_failed(program, describe_end(*ran)));
}

}  // namespace qv::platform
