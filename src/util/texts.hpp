// Every user-facing text of the hub, one function each, so that tests and code share one spelling.
// Texts that end in ": " take their cause after it.
#pragma once

#include <cstddef>
#include <cstdint>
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
inline std::string database_locked(std::string_view path, std::string_view cause) {
    return "la base de datos " + std::string(path) +
           " sigue bloqueada por otro proceso; se deja como está (cierra el programa que la usa y vuelve a "
           "abrir Quorvane) (" +
           std::string(cause) + ")";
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

// --- input ---
// `name` exactly as the button stored it.
inline std::string unknown_key(std::string_view name) {
    return "tecla no reconocida: " + std::string(name);
}
inline std::string empty_shortcut() {
    return "atajo vacío";
}
inline std::string unknown_media_action(std::string_view action) {
    return "acción multimedia desconocida: " + std::string(action);
}
inline std::string text_has_nul() {
    return "el texto contiene un carácter NUL";
}
inline std::string text_not_utf8() {
    return "el texto no es UTF-8 válido";
}
inline std::string xtest_missing(std::string_view display) {
    return "la pantalla X (" + std::string(display) + ") no admite la extensión XTEST";
}
inline std::string keyboard_unavailable(std::string_view display) {
    return "no se pudo preparar el teclado simulado en la pantalla X (" + std::string(display) + ")";
}
// `key` as key_label writes it: "Control_L", "'ñ'".
inline std::string key_event_failed(std::string_view key) {
    return "no se pudo enviar la tecla " + std::string(key);
}

// --- system ---
inline std::string unknown_system_command(std::string_view command) {
    return "comando de sistema desconocido: " + std::string(command);
}
// Logging off needs to know which session is ours: ending all of the user's sessions is never wanted.
inline std::string session_not_found() {
    return "no se encontró la sesión actual (XDG_SESSION_ID)";
}
// A waited-for tool failed without saying why; `how` is "exit status: N" or "signal: N".
inline std::string tool_failed(std::string_view program, std::string_view how) {
    return std::string(program) + " salió con " + std::string(how);
}
inline std::string home_not_found() {
    return "no se encontró la carpeta personal del usuario";
}
inline std::string screenshot_failed(std::string_view cause) {
    return with_cause("no se pudo capturar la pantalla", cause);
}
inline std::string screenshot_save_failed(std::string_view cause) {
    return with_cause("no se pudo guardar la captura", cause);
}
inline std::string pixel_format_unsupported(int depth) {
    return "formato de píxel no admitido (profundidad " + std::to_string(depth) + ")";
}
inline std::string x_request_refused(int code) {
    return "la pantalla X rechazó la petición (error X " + std::to_string(code) + ")";
}
inline std::string clipboard_failed(std::string_view cause) {
    return with_cause("no se pudo usar el portapapeles", cause);
}
inline std::string trash_failed(std::string_view path, std::string_view cause) {
    return with_cause(with_cause("no se pudo vaciar la papelera", path), cause);
}
inline std::string theme_failed(std::string_view cause) {
    return with_cause("no se pudo cambiar el tema", cause);
}
inline std::string no_backlight() {
    return "no hay ningún control de brillo (backlight)";
}
inline std::string brightness_failed(std::string_view cause) {
    return with_cause("no se pudo cambiar el brillo", cause);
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

// --- phones ---
inline std::string pairing_token_invalid() {
    return "token de emparejamiento inválido";
}
inline std::string pairing_refused_on_desktop() {
    return "rechazado en el escritorio";
}
inline std::string device_store_failed() {
    return "no se pudo registrar el dispositivo";
}
inline std::string button_not_found() {
    return "botón no encontrado";
}
// Lines about connections let go before they logged in. Any host on the network can cause these at
// will, so they go through a throttle, which appends how many of the same kind it held back.
inline std::string lines_held_back(std::size_t count) {
    return " (y " + std::to_string(count) + " más desde el aviso anterior)";
}
inline std::string duration_text(std::int64_t milliseconds) {
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms";
}
inline std::string peer_over_cap(std::string_view peer, std::size_t cap) {
    return "[server] conexión de " + std::string(peer) + " cerrada: ya tiene " + std::to_string(cap) +
           " conexiones sin iniciar sesión";
}
inline std::string everyone_over_cap(std::string_view peer, std::size_t cap) {
    return "[server] conexión de " + std::string(peer) + " cerrada: ya hay " + std::to_string(cap) +
           " conexiones sin iniciar sesión";
}
inline std::string pre_login_place_taken(std::string_view peer, std::string_view newcomer) {
    return "[server] conexión de " + std::string(peer) + " cerrada: todas las plazas sin iniciar sesión " +
           "estaban ocupadas y " + std::string(newcomer) + " tenía menos";
}
inline std::string hello_late(std::string_view peer, std::int64_t milliseconds) {
    return "[ws] conexión de " + std::string(peer) + " cerrada: no envió el saludo en " +
           duration_text(milliseconds);
}
inline std::string pre_login_message_late(std::string_view peer, std::int64_t milliseconds) {
    return "[ws] conexión de " + std::string(peer) +
           " cerrada: un mensaje anterior al inicio de sesión no terminó de llegar en " +
           duration_text(milliseconds);
}
inline std::string pre_login_message_too_large(std::string_view peer, std::size_t max_bytes) {
    return "[ws] conexión de " + std::string(peer) + " cerrada: mensaje de más de " +
           std::to_string(max_bytes) + " bytes antes de iniciar sesión";
}
inline std::string pending_pairings_full(std::size_t cap) {
    return "[pairing] solicitud de emparejamiento rechazada: ya hay " + std::to_string(cap) + " pendientes";
}
// Log lines for faults of ours that end one phone connection or one macro, never the hub.
inline std::string phone_connection_failed(std::string_view cause) {
    return with_cause("[ws] conexión del teléfono terminada por un fallo", cause);
}
inline std::string macro_task_failed(std::string_view cause) {
    return with_cause("[macro] macro terminada por un fallo", cause);
}
// The same for the other tasks nobody waits for: one HTTP connection, a test workflow, and the
// long-lived tasks of the hub (each ends alone; the rest goes on).
inline std::string http_connection_failed(std::string_view cause) {
    return with_cause("[http] conexión terminada por un fallo", cause);
}
// The account routes the hub carries to the local account service: answers the phone's page may show,
// and the lines of refused connections and requests.
inline std::string account_service_unreachable() {
    return "El servicio de cuentas del PC no responde.";
}
inline std::string account_proxy_busy() {
    return "Demasiadas peticiones desde este dispositivo; vuelve a intentarlo en un momento.";
}
inline std::string account_peer_over_cap(std::string_view peer, std::size_t cap) {
    return "[cuentas] conexión de " + std::string(peer) + " cerrada: ya tiene " + std::to_string(cap) +
           " conexiones al servicio de cuentas";
}
inline std::string account_everyone_over_cap(std::string_view peer, std::size_t cap) {
    return "[cuentas] conexión de " + std::string(peer) + " cerrada: ya hay " + std::to_string(cap) +
           " conexiones al servicio de cuentas";
}
inline std::string account_peer_over_rate(std::string_view peer) {
    return "[cuentas] petición de " + std::string(peer) + " rechazada: demasiadas peticiones seguidas";
}
inline std::string mock_workflow_failed(std::string_view cause) {
    return with_cause("[n8n] flujo de prueba terminado por un fallo", cause);
}
inline std::string server_task_failed(std::string_view cause) {
    return with_cause("[http] servidor terminado por un fallo", cause);
}
inline std::string discord_loop_failed(std::string_view cause) {
    return with_cause("[discord] conexión con Discord terminada por un fallo", cause);
}
inline std::string state_monitor_failed(std::string_view cause) {
    return with_cause("[monitor] monitor de estado terminado por un fallo", cause);
}
inline std::string foreground_monitor_failed(std::string_view cause) {
    return with_cause("[monitor] monitor de primer plano terminado por un fallo", cause);
}
inline std::string oauth_connection_failed(std::string_view cause) {
    return with_cause("[oauth] conexión terminada por un fallo", cause);
}
inline std::string oauth_listener_failed(std::string_view cause) {
    return with_cause("[oauth] escucha de inicio de sesión terminada por un fallo", cause);
}

// --- pairing ---
// The desktop answered a pairing request that is no longer waiting (answered already, or never made).
inline std::string pairing_request_not_found() {
    return "solicitud no encontrada";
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

// --- discord ---
inline std::string discord_pipe_not_found() {
    return "Discord no parece estar abierto (no se encontró el pipe de IPC)";
}
inline std::string discord_not_connected() {
    return "Discord no está conectado (ábrelo e inténtalo de nuevo)";
}
inline std::string discord_unknown_command(std::string_view command) {
    return "comando de Discord desconocido: " + std::string(command);
}
// `payload` and `reply` are JSON texts, compact with sorted keys.
inline std::string discord_unexpected_handshake(std::string_view payload) {
    return "hand-shake inesperado de Discord: " + std::string(payload);
}
inline std::string discord_authorization_refused(std::string_view payload) {
    return "autorización de Discord rechazada o inesperada: " + std::string(payload);
}
inline std::string discord_token_exchange_failed(std::string_view reply) {
    return "no se pudo canjear el código por un token: " + std::string(reply);
}
inline std::string discord_authentication_refused(std::string_view payload) {
    return "autenticación de Discord rechazada: " + std::string(payload);
}
inline std::string discord_request_failed(std::string_view command, std::string_view payload) {
    return std::string(command) + " falló: " + std::string(payload);
}
inline std::string discord_subscription_failed(std::string_view payload) {
    return "suscripción a Discord falló: " + std::string(payload);
}
inline std::string discord_log_line(std::string_view text) {
    return "[discord] " + std::string(text);
}
// The IPC stream's own texts for a stream that ended inside a frame and for a write that took nothing.
inline std::string ipc_early_eof() {
    return "early eof";
}
inline std::string ipc_write_zero() {
    return "write zero";
}
inline std::string discord_frame_too_large(std::uint64_t length) {
    return "trama de Discord demasiado grande: " + std::to_string(length) + " bytes";
}
// Never shown: such a socket is passed over like a missing one.
inline std::string discord_peer_of_other_user(unsigned uid) {
    return "el socket de Discord es de otro usuario (uid " + std::to_string(uid) + ")";
}
inline std::string discord_reply_timed_out() {
    return "Discord no respondió a tiempo";
}
// The token endpoint's answer is read as JSON; `cause` is the reader's text.
inline std::string http_body_not_json(std::string_view cause) {
    return with_cause("la respuesta no es JSON", cause);
}
inline std::string discord_setting_missing(std::string_view key, std::string_view file,
                                           std::string_view env) {
    return "falta el ajuste " + std::string(key) + " (en " + std::string(file) + " o en la variable " +
           std::string(env) + ")";
}
inline std::string discord_setting_invalid(std::string_view key) {
    return "ajuste inválido: " + std::string(key);
}
inline std::string discord_token_host_insecure(std::string_view host) {
    return "el servidor de tokens de Discord debe usar https: " + std::string(host);
}
inline std::string settings_unreadable(std::string_view file, std::string_view cause) {
    return with_cause("no se pudo leer " + std::string(file), cause);
}
inline std::string settings_not_an_object() {
    return "se esperaba un objeto";
}
// The file holds a secret: anyone else who can read or change it could take or redirect it.
inline std::string settings_not_private(std::string_view file) {
    return "el archivo de ajustes " + std::string(file) +
           " no es privado (debe ser del usuario, permisos 0600)";
}

// --- obs ---
inline std::string obs_missing_command() {
    return "falta el 'command' de OBS";
}
inline std::string obs_missing_scene() {
    return "falta el nombre de la escena";
}
inline std::string obs_unknown_command(std::string_view command) {
    return "comando OBS desconocido: " + std::string(command);
}
inline std::string obs_connect_failed(std::string_view client_error) {
    return with_cause("no se pudo conectar a OBS", client_error);
}
// Ours: the address cannot name a TCP port; the text then follows obs_connect_failed's prefix.
inline std::string port_out_of_range(std::uint64_t port) {
    return "puerto fuera de rango: " + std::to_string(port);
}
inline std::string obs_not_responding() {
    return "OBS no responde (¿está abierto y con el servidor WebSocket activado?)";
}
inline std::string obs_read_timed_out() {
    return "OBS no respondió a tiempo";
}
inline std::string obs_no_answer() {
    return "OBS no envió respuesta";
}
inline std::string obs_closed_connection() {
    return "OBS cerró la conexión";
}
inline std::string obs_password_missing() {
    return "OBS pide contraseña y no hay ninguna guardada en este PC (edita un botón de OBS para ponerla)";
}
inline std::string obs_identify_rejected() {
    return "OBS rechazó la identificación (¿contraseña incorrecta?)";
}
inline std::string obs_command_rejected() {
    return "OBS rechazó el comando";
}
// Standard-error lines; the cause is a store or database text, never the password.
inline std::string obs_migration_failed_line(std::string_view cause) {
    return with_cause("[obs] no se pudo migrar la contraseña al almacén", cause);
}
inline std::string obs_legacy_cleanup_failed_line(std::string_view cause) {
    return with_cause("[obs] no se pudo quitar la contraseña guardada en el botón", cause);
}
inline std::string credential_save_failed(std::string_view system_error) {
    return with_cause("no se pudo guardar la credencial", system_error);
}
inline std::string credential_delete_failed(std::string_view system_error) {
    return with_cause("no se pudo borrar la credencial", system_error);
}
// No credential store was handed to the hub (a setup without one).
inline std::string credential_store_missing() {
    return "no hay almacén de credenciales";
}

// --- server ---
// The listening line names the address text the server was asked for, not the one the system bound.
inline std::string server_listening(std::string_view address) {
    return "[server] escuchando en http://" + std::string(address);
}
inline std::string server_error(std::string_view cause) {
    return "[server] error: " + std::string(cause);
}
inline std::string address_unresolvable() {
    return "could not resolve to any address";
}
inline std::string asset_not_found_body() {
    return "no encontrado";
}
inline std::string json_content_type_expected() {
    return "Expected request with `Content-Type: application/json`";
}
inline std::string json_body_unparsable(std::string_view reader_error) {
    return with_cause("Failed to parse the request body as JSON", reader_error);
}
inline std::string mock_workflow_message() { return "Workflow completado (mock n8n)"; }
inline std::string mock_runs_busy(std::size_t limit) {
    return "demasiadas ejecuciones de prueba en curso (máximo " + std::to_string(limit) +
           "); inténtalo de nuevo en unos segundos";
}
inline std::string desktop_asset_not_found(std::string_view path) {
    return "asset not found: " + std::string(path);
}
inline std::string desktop_asset_undecodable(std::string_view key) {
    return with_cause("no se pudo descomprimir el recurso", key);
}

// --- audio ---
// The sound server's own description of a failure, then its code (in the way system errors name theirs).
inline std::string sound_server_error(std::string_view message, int code) {
    return std::string(message) + " (pa error " + std::to_string(code) + ")";
}
// The name of an application whose process is no longer in the process list.
inline std::string process_without_name(std::uint32_t pid) {
    return "PID " + std::to_string(pid);
}

// --- shortcuts ---
// A dropped file that resolved to nothing usable; `filename` exactly as the page sent it.
inline std::string not_a_shortcut(std::string_view filename) {
    return "\"" + std::string(filename) +
           "\" no es un acceso directo: arrastra el acceso directo del escritorio o usa \"Elegir programa o "
           "archivo…\"";
}
// Only web, mail and phone addresses are handed to the desktop: anything else (files, custom schemes)
// could start a program the page chose.
inline std::string address_not_allowed(std::string_view url) {
    return "dirección no permitida: " + std::string(url);
}

// --- shell ---
// The start-up failures of the process itself (thread, context, window system) and the command
// bridge's own answers are in English, as the shell words them; the rest is Spanish.
inline std::string context_thread_unavailable(std::string_view cause) {
    return with_cause("unable to create thread with 8MiB stack", cause);
}
inline std::string context_creation_failed() {
    return "the generated application context failed during creation";
}
inline std::string shell_run_failed(std::string_view cause) {
    return with_cause("error al ejecutar la aplicación wxWidgets", cause);
}
inline std::string display_unavailable(std::string_view display) {
    return "no se pudo iniciar la interfaz gráfica (DISPLAY=" + std::string(display) + ")";
}
inline std::string window_creation_failed(std::string_view label) {
    return "no se pudo crear la ventana " + std::string(label);
}
inline std::string window_exists(std::string_view label) {
    return "ya existe una ventana " + std::string(label);
}
inline std::string setup_failed(std::string_view cause) {
    return "Failed to setup app: " + std::string(cause);
}
inline std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}
inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}
inline std::string missing_required_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}
inline std::string args_not_an_object(std::string_view command) {
    return "invalid args for command `" + std::string(command) + "`: expected a JSON object";
}
inline std::string invalid_command_name() {
    return "invalid command name";
}
// A diagnostic line: a page outside our origin tried to call a command.
inline std::string bridge_call_refused(std::string_view window, std::string_view origin) {
    return "[shell] llamada rechazada: ventana " + std::string(window) + ", origen ajeno " +
           std::string(origin);
}
// A diagnostic line: a window's web content process ended on its own; its page is loaded again.
inline std::string web_process_ended(std::string_view window, std::string_view why) {
    return "[shell] el proceso web de la ventana " + std::string(window) + " terminó (" + std::string(why) +
           "); se vuelve a cargar la página";
}
inline std::string invalid_command_result() {
    return "the command answered with text that is not JSON";
}
// A command handler that threw instead of answering.
inline std::string command_threw(std::string_view cause) {
    return "error de ejecución: " + std::string(cause);
}
// What is said of an escaped exception that is not a std::exception.
inline std::string unknown_exception() {
    return "excepción desconocida";
}
inline std::string event_payload_not_json(std::string_view event) {
    return "la carga del evento " + std::string(event) + " no es JSON";
}
inline std::string default_icon_missing() {
    return "icono por defecto no disponible";
}
inline std::string tray_unavailable() {
    return "no se pudo crear el icono de la bandeja";
}
inline std::string runtime_dir_unusable(std::string_view dir, std::string_view cause) {
    return with_cause("carpeta de ejecución no utilizable " + std::string(dir), cause);
}
inline std::string instance_lock_failed(std::string_view cause) {
    return with_cause("no se pudo comprobar si ya hay otra instancia", cause);
}
inline std::string instance_handover_failed(std::string_view cause) {
    return with_cause("no se pudo avisar a la instancia que ya está abierta", cause);
}
inline std::string socket_path_too_long(std::string_view path) {
    return "ruta de socket demasiado larga: " + std::string(path);
}
inline std::string autostart_write_failed(std::string_view cause) {
    return with_cause("no se pudo activar el inicio con la sesión", cause);
}
inline std::string autostart_remove_failed(std::string_view cause) {
    return with_cause("no se pudo desactivar el inicio con la sesión", cause);
}
inline std::string autostart_no_config_dir() {
    return "no hay carpeta de configuración (ni XDG_CONFIG_HOME ni HOME)";
}
inline std::string update_setting_missing(std::string_view key, std::string_view file, std::string_view env) {
    return "falta el ajuste " + std::string(key) + " (en " + std::string(file) + " o en la variable " +
           std::string(env) + ")";
}
inline std::string update_setting_invalid(std::string_view key) {
    return "ajuste inválido: " + std::string(key);
}

// --- updates ---
inline std::string update_in_progress() { return "ya hay una actualización en curso"; }
inline std::string update_check_failed(std::string_view cause) {
    return with_cause("no se pudo consultar si hay actualizaciones", cause);
}
inline std::string update_server_status(int status) {
    return "el servidor de actualizaciones respondió con el estado " + std::to_string(status);
}
inline std::string update_manifest_invalid(std::string_view detail) {
    return with_cause("la descripción de la actualización no es válida", detail);
}
inline std::string update_download_failed(std::string_view cause) {
    return with_cause("no se pudo descargar la actualización", cause);
}
inline std::string update_signature_unreadable() { return "la firma de la actualización no se puede leer"; }
inline std::string update_signature_other_key() {
    return "la actualización está firmada con otra clave que la configurada";
}
inline std::string update_signature_invalid() { return "la firma de la actualización no es válida"; }
inline std::string update_signature_other_version(std::string_view offered) {
    return "la firma de la actualización no es de la versión " + std::string(offered);
}
inline std::string update_not_newer(std::string_view offered, std::string_view running) {
    return "la versión " + std::string(offered) + " no es más nueva que la que está en uso (" +
           std::string(running) + ")";
}
inline std::string update_package_invalid(std::string_view detail) {
    return with_cause("el paquete de la actualización no es válido", detail);
}
inline std::string update_package_unsafe_path(std::string_view path) {
    return "el paquete de la actualización contiene una ruta no permitida: " + std::string(path);
}
inline std::string update_package_without_program(std::string_view name) {
    return "el paquete de la actualización no contiene el programa " + std::string(name);
}
inline std::string update_install_failed(std::string_view cause) {
    return with_cause("no se pudo instalar la actualización", cause);
}
inline std::string update_restart_failed(std::string_view cause) {
    return with_cause("no se pudo reiniciar el programa", cause);
}

// --- sign-in through the browser ---
inline std::string oauth_port_unavailable(std::uint16_t port, std::string_view cause) {
    return "no se pudo abrir el puerto " + std::to_string(port) + ": " + std::string(cause);
}
inline std::string oauth_browser_failed(std::string_view cause) {
    return "no se pudo abrir el navegador: " + std::string(cause);
}
inline std::string oauth_no_code() { return "no se recibió el código de autorización"; }
inline std::string oauth_timed_out() { return "tiempo de espera agotado"; }
// --- shell operations, tray mini-menu ---
// A page called a shell operation that the permission table does not grant to its window.
inline std::string not_allowed_by_acl(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}
inline std::string url_not_allowed(std::string_view url) { return "Not allowed to open url " + std::string(url); }
inline std::string path_not_allowed(std::string_view path) {
    return "ruta no permitida: " + std::string(path) + " (elígela antes en un diálogo de abrir o guardar)";
}
inline std::string file_read_failed(std::string_view path, std::string_view cause) {
    return with_cause("no se pudo leer " + std::string(path), cause);
}
inline std::string file_write_failed(std::string_view path, std::string_view cause) {
    return with_cause("no se pudo escribir " + std::string(path), cause);
}
inline std::string folder_create_failed(std::string_view path, std::string_view cause) {
    return with_cause("no se pudo crear la carpeta " + std::string(path), cause);
}
inline std::string folder_read_failed(std::string_view path, std::string_view cause) {
    return with_cause("no se pudo leer la carpeta " + std::string(path), cause);
}
inline std::string file_not_utf8(std::string_view path) {
    return "el archivo no es texto UTF-8: " + std::string(path);
}
inline std::string operation_unavailable(std::string_view operation) {
    return "operación no disponible: " + std::string(operation);
}
inline std::string invalid_shortcut(std::string_view shortcut) {
    return "atajo no válido: " + std::string(shortcut);
}
inline std::string shortcut_taken(std::string_view shortcut) {
    return "el atajo " + std::string(shortcut) + " ya lo usa otro programa";
}
inline std::string shortcut_already_registered(std::string_view shortcut) {
    return "el atajo " + std::string(shortcut) + " ya está registrado";
}
inline std::string shortcut_not_registered(std::string_view shortcut) {
    return "el atajo " + std::string(shortcut) + " no está registrado";
}
inline std::string shortcuts_need_x11() {
    return "los atajos globales necesitan una sesión X11 (en Wayland no están disponibles)";
}
inline std::string tray_menu_creation_failed(std::string_view cause) {
    return "no se pudo crear la ventana del mini-menú" + (cause.empty() ? std::string() : ": " + std::string(cause));
}
inline std::string pointer_unavailable() { return "no se pudo leer la posición del puntero"; }
inline std::string pointer_motion_unheard() { return "la pantalla X no avisa de los movimientos del puntero"; }
// A library the hub opens only when a feature first needs it (libcurl, libpulse, libarchive, libxdo).
inline std::string library_unavailable(std::string_view soname, std::string_view cause) {
    return "no se pudo cargar la biblioteca " + std::string(soname) + (cause.empty() ? std::string() : ": " + std::string(cause));
}
inline std::string library_symbol_missing(std::string_view soname, std::string_view symbol) {
    return "a la biblioteca " + std::string(soname) + " le falta la función " + std::string(symbol);
}

}  // namespace qv::texts
