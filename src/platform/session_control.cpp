/*
 * Turns session commands and settings pages into fixed lower-case words, using one switch per enum
 * and keeping no state.
 */
#include "platform/session_control.hpp"

namespace qv::platform {

std::string session_command_name(SessionCommand command) {
    switch (command) {
        case SessionCommand::Lock:
            return "lock";
        case SessionCommand::Suspend:
            return "suspend";
        case SessionCommand::Hibernate:
            return "hibernate";
        case SessionCommand::Reboot:
            return "reboot";
        case SessionCommand::PowerOff:
            return "power-off";
        case SessionCommand::CancelShutdown:
            return "cancel-shutdown";
        case SessionCommand::LogOff:
            return "log-off";
        case SessionCommand::FlushDns:
            return "flush-dns";
    }
    // Reached only by a value that matches no enumerator, such as an integer cast to the enum. The
    // switch has no default, so a compiler that warns about unhandled enumerators can point out a
    // new command without a name.
    return "?";
}

std::string settings_page_name(SettingsPage page) {
    switch (page) {
        case SettingsPage::Display:
            return "display";
        case SettingsPage::Sound:
            return "sound";
        case SettingsPage::Bluetooth:
            return "bluetooth";
        case SettingsPage::Power:
            return "power";
        case SettingsPage::Updates:
            return "updates";
    }
    return "?";
}

}  // namespace qv::platform
