/*
 * Carries out the desktop calls of a page: autostart, dialogs, files, global shortcuts, opening
 * links and folders, events and application facts. `dispatch` takes a call by its name, checks the
 * permission table for the calling window and origin, then answers through `reply` at once or
 * hands a job to `run`, which may move it off the calling thread. Open and save dialogs add the
 * chosen paths to `scope_`, and file operations later ask it, so a dialog's grant has to come
 * before the read or write that relies on it. Registered shortcuts are kept in `shortcuts_` under
 * a mutex, and their presses travel back through the shell's UI poster to the page's channel.
 */
#include "shell/shell_operations.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <wx/frame.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/autostart.hpp"
#include "shell/shell.hpp"
#include "util/command_args.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::shell {
namespace fs = std::filesystem;
namespace {

using Answer = Result<std::string>;

// Answers travel as JSON text, so plain strings pass through here too and come out quoted and
// escaped.
std::string json_text(const json& value) {
    JsonWriter out;
    out.value(value);
    return out.take();
}

// Turns an operation without a result into an answer: success becomes the JSON text null, a
// failure keeps its error.
Answer null_or(const Outcome& outcome) {
    if (!outcome) return outcome.failure();
    return std::string("null");
}

// An address's scheme is compared without regard to letter case; the rest as written.
std::string with_lower_scheme(std::string url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return url;
    for (std::size_t i = 0; i < colon; ++i)
        url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    return url;
}

// Gives the raw bytes without any check of the encoding. `read_text` adds the UTF-8 check, while
// appending and the byte-list read use this directly.
Result<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(texts::file_read_failed(path.string(), texts::os_error(errno)));
    std::ostringstream bytes;
    // For an empty file this inserts nothing and sets the fail bit of `bytes`, not of `in`. That
    // bit is not examined, so an empty file reads as an empty string and not as an error.
    bytes << in.rdbuf();
    if (in.bad()) return fail(texts::file_read_failed(path.string(), texts::os_error(EIO)));
    return bytes.str();
}

Result<std::string> read_text(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return bytes;
    // The text is about to become a JSON string, which has to be valid UTF-8, so other bytes are
    // refused here with the file's name in the error.
    if (!utf8::is_valid(*bytes)) return fail(texts::file_not_utf8(path.string()));
    return bytes;
}

// The whole text lands or nothing does: written beside the file, flushed, then renamed over it.
Outcome write_text(const fs::path& path, const std::string& contents, bool append) {
    // Appending rebuilds the whole file in memory: with "ab" on disk and "cd" given, "abcd" is
    // written. A file that does not exist yet is simply created, but one that exists and cannot be
    // read stops the write, so its old contents are not lost.
    std::string text = contents;
    if (append) {
        std::error_code missing;
        if (fs::exists(path, missing)) {
            auto old = read_whole_file(path);
            if (!old) return old.failure();
            text = *old + contents;
        }
    }
    // The temporary file sits in the target's own folder, because rename works within one file
    // system and replaces the target in a single step there.
    const std::string temporary = path.string() + ".qv-tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(texts::file_write_failed(path.string(), texts::os_error(errno)));
    std::size_t written = 0;
    int code = 0;
    // One write may take fewer bytes than offered: of 10 bytes, 6 may go first and the next round
    // offers the remaining 4. An interrupted call is repeated; a result of 0 counts as an I/O
    // error, so the loop cannot spin without progress. Empty text skips the loop and leaves an
    // empty file.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The flush has to precede the rename, or a power loss could leave the new name on a file
    // whose data had not reached the disk. `code` keeps the first error, later steps do not
    // overwrite it, and the descriptor is closed in either case.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    // The error was saved in `code` before the cleanup, since unlink may change errno. The target
    // still has its old contents at this point.
    if (code != 0) {
        ::unlink(temporary.c_str());
        return fail(texts::file_write_failed(path.string(), texts::os_error(code)));
    }
    return success();
}

// Reads what the open and save dialogs share. Missing or null members leave the defaults, and a
// member of the wrong type fails the call before a dialog appears.
Result<FileDialogOptions> read_dialog_options(const json& args, std::string_view cmd) {
    FileDialogOptions options;
    auto title = read_optional_string_arg(args, cmd, "title");
    if (!title) return title.failure();
    options.title = title->value_or("");
    auto path = read_optional_string_arg(args, cmd, "defaultPath");
    if (!path) return path.failure();
    options.default_path = path->value_or("");
    for (const char* key : {"multiple", "directory"}) {
        const auto member = args.find(key);
        if (member == args.end() || member->is_null()) continue;
        if (!member->is_boolean())
            return fail(invalid_args(cmd, key, describe_mismatch(*member, "a boolean")));
        (std::string_view(key) == "multiple" ? options.multiple : options.directory) = member->get<bool>();
    }
    const auto filters = args.find("filters");
    if (filters != args.end() && !filters->is_null()) {
        if (!filters->is_array())
            return fail(invalid_args(cmd, "filters", describe_mismatch(*filters, "a list")));
        for (const auto& filter : *filters) {
            FileFilter one;
            // The object test has to come first, because `value` throws on anything that is not an
            // object. A missing name or list of extensions reads as null there and so fails the
            // type tests after it.
            if (!filter.is_object() || !filter.value("name", json()).is_string() ||
                !filter.value("extensions", json()).is_array())
                return fail(invalid_args(cmd, "filters", describe_mismatch(filter, "{name, extensions}")));
            one.name = filter["name"].get<std::string>();
            for (const auto& extension : filter["extensions"]) {
                if (!extension.is_string())
                    return fail(invalid_args(cmd, "filters", describe_mismatch(extension, "a string")));
                one.extensions.push_back(extension.get<std::string>());
            }
            options.filters.push_back(std::move(one));
        }
    }
    return options;
}

}  // namespace

// Fills the three dialog hooks with the desktop's own dialogs. `dispatch` calls these hooks
// directly and not through `run`, so it has to be on the UI thread when they are installed.
void use_desktop_dialogs(ShellOperationDeps& deps) {
    auto parent = [](const CallOrigin& origin) -> wxWindow* {
        // The window is looked up at each call, not kept, so one closed in the meantime gives null
        // instead of a dangling pointer. A call that carries no shell has no parent either.
        if (origin.shell == nullptr) return nullptr;
        return origin.shell->frame(origin.window_label);
    };
    deps.message_dialog = [parent](const CallOrigin& origin, const std::string& title,
                                   const std::string& message, MessageKind kind) {
        show_message_dialog(parent(origin), title, message, kind);
    };
    deps.open_dialog = [parent](const CallOrigin& origin, const FileDialogOptions& options) {
        return show_open_dialog(parent(origin), options);
    };
    deps.save_dialog = [parent](const CallOrigin& origin, const FileDialogOptions& options) {
        return show_save_dialog(parent(origin), options);
    };
}

ShellOperations::ShellOperations(ShellOperationDeps deps) : deps_(std::move(deps)) {}
ShellOperations::~ShellOperations() = default;

// Runs `job` and sends its result to `reply`. With `run_blocking` set the work may outlive the
// call that started it, so jobs have to capture copies and not references to the arguments;
// without it the job finishes before this returns.
void ShellOperations::run(const Reply& reply, std::function<Answer()> job) {
    auto work = [reply, job = std::move(job)] {
        try {
            // An exception from the job becomes a rejection here, so the page still gets an answer
            // and nothing escapes into the thread that runs the work.
            reply.answer(job());
        } catch (const std::exception& e) {
            reply.reject(texts::command_threw(e.what()));
        }
    };
    if (deps_.run_blocking)
        deps_.run_blocking(std::move(work));
    else
        work();
}

// False means the name is not one of the shell's operations and `reply` was left untouched, so the
// caller may try another handler. True means the call was taken over, including when it was
// refused.
bool ShellOperations::dispatch(const CallOrigin& origin, const std::string& cmd, const json& args,
                               const Reply& reply) {
    if (!is_shell_operation_name(cmd)) return false;
    // The permission check precedes any reading of arguments, so a call that is not granted gets
    // the same refusal whatever its arguments are.
    const auto granted = check_permission(*deps_.table, cmd, origin.window_label, page_origin(origin.url));
    if (!granted) {
        reply.reject(texts::not_allowed_by_acl(cmd));
        return true;
    }

    if (cmd == op::kAutostartEnable || cmd == op::kAutostartDisable || cmd == op::kAutostartIsEnabled) {
        run(reply, [cmd, product = deps_.product_name, identifier = deps_.identifier]() -> Answer {
            auto file = autostart_file_path(identifier);
            if (!file) return file.failure();
            // Asking and disabling return before the executable is looked up, so a failure to find
            // it affects enabling alone.
            if (cmd == op::kAutostartIsEnabled)
                return std::string(is_autostart_enabled(*file) ? "true" : "false");
            if (cmd == op::kAutostartDisable) return null_or(disable_autostart(*file));
            auto executable = current_executable();
            if (!executable) return executable.failure();
            return null_or(enable_autostart(*file, product, *executable));
        });
        return true;
    }

    if (cmd == op::kDialogMessage) {
        auto message = read_string_arg(args, cmd, "message");
        // Here and below, the comma form rejects and then returns true: a call with bad arguments
        // still counts as handled.
        if (!message) return reply.reject(message.error()), true;
        auto title = read_optional_string_arg(args, cmd, "title");
        if (!title) return reply.reject(title.error()), true;
        auto kind_text = read_optional_string_arg(args, cmd, "kind");
        if (!kind_text) return reply.reject(kind_text.error()), true;
        // Matching is exact: "error" and "warning" select their kinds, while a missing kind,
        // "info" or "Warning" all give info.
        const MessageKind kind = kind_text->value_or("") == "error"     ? MessageKind::error
                                 : kind_text->value_or("") == "warning" ? MessageKind::warning
                                                                        : MessageKind::info;
        if (deps_.message_dialog)
            deps_.message_dialog(origin, title->value_or(deps_.product_name), *message, kind);
        // The answer follows the hook's return. Without a hook no message appears and the page
        // still gets null.
        reply.resolve("null");
        return true;
    }
    if (cmd == op::kDialogOpen || cmd == op::kDialogSave) {
        auto options = read_dialog_options(args, cmd);
        if (!options) return reply.reject(options.error()), true;
        // The user's answer is what lets a path into the files pages may read and write.
        if (cmd == op::kDialogSave) {
            // Without a save hook the call ends as a cancelled dialog does: null for the page, and
            // no path granted.
            auto chosen = deps_.save_dialog ? deps_.save_dialog(origin, *options) : std::nullopt;
            if (!chosen) return reply.resolve("null"), true;
            scope_->grant_file(*chosen);
            reply.resolve(json_text(*chosen));
            return true;
        }
        auto chosen = deps_.open_dialog ? deps_.open_dialog(origin, *options) : std::vector<std::string>{};
        // Grants are made before the page is answered, so a file call it sends on receiving the
        // path already finds it admitted. The dialog's `directory` option decides between a folder
        // grant and a file grant.
        for (const auto& path : chosen) {
            if (options->directory)
                scope_->grant_folder(path);
            else
                scope_->grant_file(path);
        }
        if (chosen.empty()) return reply.resolve("null"), true;
        // The shape follows the request, not the number chosen: one file gives ["/a/x"] with
        // `multiple` and "/a/x" without it.
        reply.resolve(options->multiple ? json_text(json(chosen)) : json_text(chosen.front()));
        return true;
    }

    // `rfind` with position 0 tests for the prefix. The grant goes along because file operations
    // also have to check the table's scope.
    if (cmd.rfind("fs:", 0) == 0) {
        run_file_operation(cmd, args, *granted, reply);
        return true;
    }
    if (cmd.rfind("globalShortcut:", 0) == 0) {
        run_shortcut_operation(origin, cmd, args, reply);
        return true;
    }

    if (cmd == op::kOpenerOpenUrl) {
        auto url = read_string_arg(args, cmd, "url");
        if (!url) return reply.reject(url.error()), true;
        // An address needs a scope that admits it; a grant without one refuses every address,
        // unlike file operations, where the dialog grants still decide. The lowered scheme serves
        // the comparison, and the launcher gets the address as the page wrote it.
        if (!granted->scope || !scope_admits(*granted->scope, with_lower_scheme(*url)))
            return reply.reject(texts::url_not_allowed(*url)), true;
        if (deps_.launcher == nullptr) return reply.reject(texts::operation_unavailable(cmd)), true;
        run(reply, [launcher = deps_.launcher, url = *url]() {
            return null_or(launcher->open_with_default_handler(url));
        });
        return true;
    }
    if (cmd == op::kOpenerRevealItemInDir) {
        auto path = read_string_arg(args, cmd, "path");
        if (!path) return reply.reject(path.error()), true;
        const fs::path item(*path);
        // A relative path would depend on this process's working folder. For "/home/a/x.txt" the
        // folder handed on is "/home/a".
        if (!item.is_absolute()) return reply.reject(texts::path_not_allowed(*path)), true;
        if (deps_.launcher == nullptr) return reply.reject(texts::operation_unavailable(cmd)), true;
        // The item's folder opens in the file manager; the item itself is never opened or run.
        run(reply, [launcher = deps_.launcher, folder = item.parent_path().string()]() {
            return null_or(launcher->open_with_default_handler(folder));
        });
        return true;
    }

    // Nothing is registered here: `emit` delivers events to every page, so listening needs just a
    // valid event name and the answer null.
    if (cmd == op::kEventListen || cmd == op::kEventUnlisten) {
        auto event = read_string_arg(args, cmd, "event");
        if (!event) return reply.reject(event.error()), true;
        reply.resolve("null");
        return true;
    }
    if (cmd == op::kEventEmit) {
        auto event = read_string_arg(args, cmd, "event");
        if (!event) return reply.reject(event.error()), true;
        const auto payload = args.find("payload");
        // A call without a payload sends the event with null, the same as one that passes null
        // explicitly.
        const std::string text = payload == args.end() ? std::string("null") : json_text(*payload);
        if (deps_.events == nullptr) return reply.reject(texts::operation_unavailable(cmd)), true;
        reply.answer(null_or(deps_.events->emit(*event, text)));
        return true;
    }
    if (cmd == op::kAppGetName) return reply.resolve(json_text(deps_.product_name)), true;
    if (cmd == op::kAppGetVersion) return reply.resolve(json_text(deps_.version)), true;

    // Granted by the table but carried out elsewhere: updates go through the hub's own update commands.
    reply.reject(texts::operation_unavailable(cmd));
    return true;
}

// Checks the path once for all file operations, then starts the one asked for through `run`. A
// grant without a scope leaves the decision to `scope_` alone. The jobs capture `path` by value,
// since `args` may be gone when they run.
void ShellOperations::run_file_operation(std::string_view cmd_view, const json& args,
                                         const CheckedGrants& granted, const Reply& reply) {
    const std::string cmd(cmd_view);
    auto path_text = read_string_arg(args, cmd, "path");
    if (!path_text) return reply.reject(path_text.error());
    const fs::path path(*path_text);
    // Both must admit the path: the table's scope for the operation, and this run's dialog answers.
    if ((granted.scope && !scope_admits(*granted.scope, *path_text)) || !scope_->admits(path))
        return reply.reject(texts::path_not_allowed(*path_text));

    if (cmd == op::kFsWriteTextFile) {
        auto contents = read_string_arg(args, cmd, "contents");
        if (!contents) return reply.reject(contents.error());
        const auto append = args.find("append");
        // Anything but a JSON true, such as 1 or "true", counts as not appending and replaces the
        // file's contents.
        const bool appending = append != args.end() && append->is_boolean() && append->get<bool>();
        return run(reply, [path, text = *contents, appending]() {
            return null_or(write_text(path, text, appending));
        });
    }
    if (cmd == op::kFsReadTextFile)
        return run(reply, [path]() -> Answer {
            auto text = read_text(path);
            if (!text) return text.failure();
            return json_text(*text);
        });
    if (cmd == op::kFsReadTextFileLines)
        return run(reply, [path]() -> Answer {
            auto text = read_text(path);
            if (!text) return text.failure();
            json lines = json::array();
            std::size_t start = 0;
            // "a\r\nb\n" gives ["a","b"]: the first line loses its carriage return, and after the
            // last newline `start` equals the size, so no empty line is added at the end. Blank
            // lines in between are kept, and an empty file gives an empty list.
            while (start < text->size()) {
                std::size_t end = text->find('\n', start);
                if (end == std::string::npos) end = text->size();
                std::string line = text->substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(std::move(line));
                start = end + 1;
            }
            return json_text(lines);
        });
    if (cmd == op::kFsReadFile)
        return run(reply, [path]() -> Answer {
            auto bytes = read_whole_file(path);
            if (!bytes) return bytes.failure();
            json list = json::array();
            // The loop variable is unsigned so that bytes above 127 come out as 128 to 255 and not
            // as negative numbers: "é" in UTF-8 gives [195,169].
            for (unsigned char byte : *bytes) list.push_back(byte);
            return json_text(list);
        });
    if (cmd == op::kFsExists)
        return run(reply, [path]() -> Answer {
            std::error_code error;
            // A path that cannot be examined, for example for lack of rights, answers false and
            // not an error.
            return std::string(fs::exists(path, error) ? "true" : "false");
        });
    if (cmd == op::kFsMkdir) {
        const auto recursive = args.find("recursive");
        const bool parents = recursive != args.end() && recursive->is_boolean() && recursive->get<bool>();
        return run(reply, [path, parents]() -> Answer {
            std::error_code error;
            // Without `recursive` a missing parent folder is a failure. A folder that already
            // exists sets no error in either form, so repeating the call gives null again.
            if (parents)
                fs::create_directories(path, error);
            else
                fs::create_directory(path, error);
            if (error)
                return fail(texts::folder_create_failed(path.string(), texts::os_error(error.value())));
            return std::string("null");
        });
    }
    if (cmd == op::kFsReadDir)
        return run(reply, [path]() -> Answer {
            std::error_code error;
            json entries = json::array();
            // Both the constructor and `increment` report through `error` instead of throwing. A
            // failure midway ends the loop, and the check after it drops the partial list in
            // favour of the error.
            for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
                // An entry that disappears during the listing gets false flags instead of failing
                // the whole call. The folder and file tests follow symbolic links, so a link to a
                // folder has both isDirectory and isSymlink true.
                std::error_code ignored;
                entries.push_back({{"name", it->path().filename().string()},
                                   {"isDirectory", it->is_directory(ignored)},
                                   {"isFile", it->is_regular_file(ignored)},
                                   {"isSymlink", it->is_symlink(ignored)}});
            }
            if (error) return fail(texts::folder_read_failed(path.string(), texts::os_error(error.value())));
            return json_text(entries);
        });
    reply.reject(texts::operation_unavailable(cmd));
}

// Registers, releases and queries global shortcuts. The map's key is the text from the parsed
// hotkey, not the page's own wording, so lookups and erasures have to use `hotkey->text`; error
// messages quote what the page sent.
void ShellOperations::run_shortcut_operation(const CallOrigin& origin, std::string_view cmd_view,
                                             const json& args, const Reply& reply) {
    const std::string cmd(cmd_view);
    if (cmd == op::kShortcutUnregisterAll) {
        std::map<std::string, Registration> all;
        {
            std::lock_guard lock(shortcuts_mutex_);
            // Swapping empties the shared map in one step under the mutex, and the releases then
            // work on the local copy without holding it. The map stores no hotkeys, so each key is
            // parsed again to get one.
            all.swap(shortcuts_);
        }
        for (const auto& [text, registration] : all)
            if (auto hotkey = platform::parse_hotkey(text); hotkey && deps_.hotkeys)
                (void)deps_.hotkeys->release(*hotkey);
        return reply.resolve("null");
    }
    auto text = read_string_arg(args, cmd, "shortcut");
    if (!text) return reply.reject(text.error());
    auto hotkey = platform::parse_hotkey(*text);
    if (!hotkey) return reply.reject(hotkey.error());
    // Registering holds this lock from the `known` test until the entry is stored, so two calls
    // cannot both find the same shortcut free and grab it.
    std::unique_lock lock(shortcuts_mutex_);
    const bool known = shortcuts_.count(hotkey->text) > 0;
    if (cmd == op::kShortcutIsRegistered) return reply.resolve(known ? "true" : "false");
    if (cmd == op::kShortcutUnregister) {
        if (!known) return reply.reject(texts::shortcut_not_registered(*text));
        shortcuts_.erase(hotkey->text);
        // The entry is already gone, so the mutex is let go before the hotkey service is called.
        lock.unlock();
        if (deps_.hotkeys) (void)deps_.hotkeys->release(*hotkey);
        return reply.resolve("null");
    }
    if (cmd != op::kShortcutRegister) return reply.reject(texts::operation_unavailable(cmd));
    if (known) return reply.reject(texts::shortcut_already_registered(*text));
    // The page passes a channel of its own; each press and release is delivered to it.
    const auto handler = args.find("handler");
    // The default iterator stands in when there is no handler object. The condition below relies
    // on its order: the first two tests stop it from comparing that iterator.
    const auto channel = handler != args.end() && handler->is_object() ? handler->find("__quorvaneChannel")
                                                                       : json::const_iterator();
    if (handler == args.end() || !handler->is_object() || channel == handler->end() ||
        !channel->is_number_integer())
        return reply.reject(invalid_args(cmd, "handler", "expected a channel"));
    if (deps_.hotkeys == nullptr) return reply.reject(texts::shortcuts_need_x11());
    // Copied into the callback, because key presses arrive long after `origin` and `args` of this
    // call have ended.
    const Registration registration{origin.window_label, channel->get<std::int64_t>()};
    // The poster may outlive the shell and then drops the function, so a late press does no harm.
    // For a caller without a shell it is empty, and the callback returns without delivering
    // anything.
    UiPoster post = origin.shell != nullptr ? origin.shell->ui_poster() : UiPoster();
    auto grabbed =
        deps_.hotkeys->grab(*hotkey, [post, registration](const platform::Hotkey& key, bool pressed) {
            if (!post) return;
            JsonWriter out;
            out.begin_object()
                .member("shortcut", key.text)
                .member("state", std::string_view(pressed ? "Pressed" : "Released"));
            out.end_object();
            // Feeding a channel has to happen on the UI thread, so the callback just builds the
            // payload, with "Pressed" or "Released" as its state, and posts the delivery.
            post([registration, payload = out.take()](Shell& shell) {
                shell.send_to_channel(registration.window_label, registration.channel, payload);
            });
        });
    // The entry is stored after a successful grab, so a refused shortcut stays unknown and the
    // page can try it again.
    if (!grabbed) return reply.reject(grabbed.error());
    shortcuts_[hotkey->text] = registration;
    reply.resolve("null");
}

}  // namespace qv::shell
