// Every user-facing text of the hub, one function each, so that tests and code share one spelling.
// Texts that end in ": " take their cause after it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace qv::texts {

inline std::string with_cause(std::string_view text, std::string_view cause) {
    return std::string(text) + ": " + std::string(cause);
}

// --- start-up ---
inline std::string data_dir_unresolved(std::string_view cause) {
    return with_cause("no se pudo resolver el directorio de datos", cause);
}
inline std::string database_init_failed(std::string_view cause) {
    return with_cause("fallo inicializando la base de datos", cause);
}
inline std::string default_page_failed(std::string_view cause) {
    return with_cause("fallo creando la página por defecto", cause);
}

// --- platform ---
// The operating system's own message for an error number, then the number.
inline std::string os_error(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}
// The default handler's opener ran but refused; `command` is its argument list, each one quoted.
inline std::string launcher_failed(std::string_view command, std::string_view status) {
    return "Launcher " + std::string(command) + " failed with " + std::string(status);
}
inline std::string exit_status(int code) {
    return "exit status: " + std::to_string(code);
}
inline std::string exit_signal(int signal) {
    return "signal: " + std::to_string(signal);
}
inline std::string still_running() {
    return "sin terminar al agotarse el tiempo";
}
inline std::string process_list_unreadable(std::string_view cause) {
    return with_cause("no se pudo leer la lista de procesos", cause);
}
// `display` is the X display name, empty when DISPLAY is not set (a Wayland-only session, a service).
inline std::string x_display_unavailable(std::string_view display) {
    const std::string shown = display.empty() ? std::string("DISPLAY sin definir") : std::string(display);
    return "no se pudo abrir la pantalla X (" + shown + ")";
}
inline std::string x_connection_lost(std::string_view display) {
    return "se perdió la conexión con la pantalla X (" + std::string(display) + ")";
}
// What every recording fake answers when a test asks it to fail.
inline std::string simulated_failure() {
    return "fallo simulado";
}

// --- actions ---
inline std::string missing_field(std::string_view key) {
    return "falta el campo '" + std::string(key) + "'";
}
inline std::string unknown_action(std::string_view type) {
    return "acción desconocida: " + std::string(type);
}

// --- webhooks ---
inline std::string webhook_missing_url() {
    return "falta la URL del webhook";
}
inline std::string webhook_headers_invalid_json() {
    return "cabeceras: JSON inválido";
}
inline std::string webhook_payload_invalid_json(std::string_view reader_error) {
    return "payload: JSON inválido (" + std::string(reader_error) + ")";
}
inline std::string webhook_invalid_method(std::string_view method) {
    return "método HTTP inválido: " + std::string(method);
}
inline std::string webhook_send_failed(std::string_view client_error) {
    return "no se pudo enviar el webhook: " + std::string(client_error);
}
// `reason` is the standard phrase of the code, or "<unknown status code>".
inline std::string webhook_bad_status(int status, std::string_view reason) {
    return "el webhook respondió " + std::to_string(status) + " " + std::string(reason);
}
inline std::string webhook_returned_error() {
    return "el webhook devolvió error";
}
inline std::string webhook_callback_cancelled() {
    return "callback cancelado";
}
inline std::string webhook_wait_timed_out() {
    return "tiempo de espera del webhook agotado";
}
// The HTTP client's own refusals; a header value is never echoed, it may carry a credential.
inline std::string http_invalid_header_name(std::string_view name) {
    return "nombre de cabecera inválido: " + std::string(name);
}
inline std::string http_invalid_header_value(std::string_view name) {
    return "valor de cabecera inválido: " + std::string(name);
}
inline std::string http_header_not_allowed(std::string_view name) {
    return "cabecera no permitida: " + std::string(name);
}

// --- macros and phones ---
inline std::string content_state_unreadable(std::string_view cause) {
    return with_cause("no se pudo leer el estado", cause);
}
inline std::string macro_without_steps() {
    return "la macro no tiene 'steps'";
}
inline std::string macro_without_any_step() {
    return "la macro no tiene pasos";
}
inline std::string action_step_without_type() {
    return "paso 'action' sin 'action_type'";
}
inline std::string unknown_step_type(std::string_view type) {
    return with_cause("tipo de paso desconocido", type);
}

// --- monitors ---
// The desktop's list of watched applications is read like any typed record of the shell, so its
// errors are the shell's English decoding texts, naming the record.
inline std::string target_input_invalid_type(std::string_view unexpected, std::string_view expected) {
    return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}
inline std::string target_input_invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
inline std::string target_input_missing_field(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}
inline std::string state_monitor_pass_failed(std::string_view cause) {
    return with_cause("[monitor] pasada del monitor de estado fallida", cause);
}
inline std::string foreground_poll_failed(std::string_view cause) {
    return with_cause("[monitor] consulta de la aplicación en primer plano fallida", cause);
}

}  // namespace qv::texts
