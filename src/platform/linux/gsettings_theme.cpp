/*
 * Reads and writes the colour scheme by running the gsettings program and waiting for it, wrapping
 * a failed run in the theme's own failure text.
 */
#include "platform/linux/gsettings_theme.hpp"

#include "platform/linux/waited_tool.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

constexpr const char* kProgram = "gsettings";
constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "color-scheme";

}  // namespace

Result<bool> GsettingsTheme::is_dark() {
    auto ran = launcher_.run_and_wait(kProgram, {"get", kSchema, kKey}, kThemeToolTimeout);
    // Checked before the output is read, since a run that failed has none to compare.
    if (auto ended = waited_tool_outcome(kProgram, ran, false); !ended)
        return fail(texts::theme_failed(ended.error()));
    // The value comes back in GVariant text form: 'prefer-dark'.
    return trim_blanks(ran->out) == "'prefer-dark'";
}

Outcome GsettingsTheme::set_dark(bool dark) {
    // Passed without the quotes that is_dark expects in the output.
    const std::string value = dark ? "prefer-dark" : "default";
    auto outcome = waited_tool_outcome(
        kProgram, launcher_.run_and_wait(kProgram, {"set", kSchema, kKey, value}, kThemeToolTimeout), false);
    if (!outcome) return fail(texts::theme_failed(outcome.error()));
    return outcome;
}

}  // namespace qv::platform
