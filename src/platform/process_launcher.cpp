/*
 * Builds the wording of a launch failure: how the program ended, and its command as one quoted
 * line.
 */
#include "platform/process_launcher.hpp"

#include "util/texts.hpp"

namespace qv::platform {

std::string describe_end(const RunOutput& output) {
    // An exit code wins over a signal; with neither set, the run counts as unfinished.
    if (output.exit_code) return texts::exit_status(*output.exit_code);
    if (output.signal) return texts::exit_signal(*output.signal);
    return texts::still_running();
}

std::string quote_command(const std::string& program, const std::vector<std::string>& args) {
    std::string line;
    auto append = [&line](const std::string& word) {
        if (!line.empty()) line += ' ';
        line += '"';
        for (char c : word) {
            // The word a"b becomes "a\"b", so an inner quote cannot pass for the word's end.
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
    };
    append(program);
    for (const auto& arg : args) append(arg);
    return line;
}

}  // namespace qv::platform
