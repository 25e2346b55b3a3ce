/*
 * Lets a local process drive the program over a Unix socket with one JSON object per line. One
 * detached thread accepts connections and starts another for each client, which splits the input
 * into lines and posts the work to the UI thread. Answers and events are written back through the
 * shared Client from whichever thread has them, so a client has to match answers by id and not by
 * order. ClientsSink, added to the platform's event fan-out, copies events to the connected
 * clients. Without VELMORAN_AUTOMATION defined, the two entry points are stubs.
 */
#include "lib/automation_socket.hpp"

#ifdef VELMORAN_AUTOMATION

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include "platform/event_sink.hpp"
#include "platform/linux/linux_platform.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace qv::lib {
namespace {

constexpr const char* kEnvironmentVariable = "VELMORAN_AUTOMATION_SOCKET";
constexpr std::size_t kMaxLine = 16 * 1024 * 1024;

// One connected test client. Lines are written whole under the lock, from any thread.
class Client {
  public:
    // Takes over the descriptor. It is closed when the last shared_ptr goes, so an answer that
    // arrives after the reading thread has ended cannot reach a reused descriptor number.
    explicit Client(int fd) : fd_(fd) {}
    ~Client() { ::close(fd_); }
    int fd() const { return fd_; }
    void write_line(std::string line) {
        line.push_back('\n');
        std::lock_guard lock(mutex_);
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0 && !closed_) {
            // send may take only part of the line: of 10000 bytes it might accept 4096, and the
            // loop goes on with the other 5904. MSG_NOSIGNAL makes a vanished peer an error here
            // and not a SIGPIPE.
            const ssize_t n = ::send(fd_, data, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Later lines are dropped in silence: the line broken off here may lack its
                // newline, and another one behind it would be glued to it.
                closed_ = true;
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_;
    std::mutex mutex_;
    bool closed_ = false;
};

// Mirrors every event to the clients connected at the time.
class ClientsSink final : public platform::EventSink {
  public:
    void add(std::shared_ptr<Client> client) {
        std::lock_guard lock(mutex_);
        clients_.push_back(std::move(client));
    }
    void remove(const Client* client) {
        std::lock_guard lock(mutex_);
        std::erase_if(clients_, [&](const auto& c) { return c.get() == client; });
    }
    // `json_payload` must already be JSON, as it is inserted unquoted; an empty one becomes null.
    // Reports success even when a client is gone.
    Outcome emit(const std::string& event, const std::string& json_payload) override {
        JsonWriter out;
        out.begin_object()
            .member("event", event)
            .key("payload")
            .raw(json_payload.empty() ? "null" : json_payload);
        out.end_object();
        // Writing happens on a copy, outside the lock, so a client that reads slowly does not hold
        // up add and remove. The copied pointers keep alive a client that is removed meanwhile.
        std::vector<std::shared_ptr<Client>> clients;
        {
            std::lock_guard lock(mutex_);
            clients = clients_;
        }
        for (const auto& client : clients) client->write_line(out.text());
        return success();
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
};

// With `ok`, `text` must be finished JSON and goes in unquoted, so "null" gives the value null;
// otherwise it is plain text and becomes a JSON string.
std::string answer_line(const json& id, bool ok, const std::string& text) {
    JsonWriter out;
    out.begin_object().key("id").value(id).member("ok", ok);
    if (ok)
        out.key("value").raw(text);
    else
        out.member("error", text);
    out.end_object();
    return out.take();
}

// One page evaluation waiting for WebKit's answer.
struct PendingEvaluation {
    std::shared_ptr<Client> client;
    json id;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back what evaluate_in_page allocated, so both ways out of this function free it.
    std::unique_ptr<PendingEvaluation> pending(static_cast<PendingEvaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        const std::string text = error != nullptr ? error->message : "sin resultado";
        if (error != nullptr) g_error_free(error);
        pending->client->write_line(answer_line(pending->id, false, text));
        return;
    }
    // Stays null for a result that JSON.stringify gives no text for, such as a function.
    std::string text = "null";
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        if (raw != nullptr) text = raw;
        g_free(raw);
    }
    g_object_unref(value);
    pending->client->write_line(answer_line(pending->id, true, text));
}

// Runs an expression in a window's page and answers its value as JSON: tests read what a page shows
// and act on it as a user would. Runs on the UI thread.
void evaluate_in_page(shell::Shell& shell, const std::string& label, const std::string& expression,
                      std::shared_ptr<Client> client, const json& id) {
    wxWebView* view = shell.web_view(label);
    if (view == nullptr) {
        client->write_line(answer_line(id, false, "no hay ventana " + label));
        return;
    }
    const std::string script = "JSON.stringify((() => (" + expression + "))() ?? null)";
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    webkit_web_view_evaluate_javascript(native, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_evaluated,
                                        new PendingEvaluation{std::move(client), id});
}

void serve_client(shell::Shell& shell, std::shared_ptr<ClientsSink> sink, std::shared_ptr<Client> client) {
    // Events flow from here on, even to a client that sends no request, and may come between a
    // request and its answer.
    sink->add(client);
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(client->fd(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Whole lines were taken out in the round before, so what piles up is one unfinished line;
        // past 16777216 bytes the connection is dropped without an answer.
        if (buffer.size() > kMaxLine) break;
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            auto request = read_json(line);
            if (request && request->is_object() && request->contains("tray") &&
                (*request)["tray"].is_string()) {
                // The tray host is not there under a test display: the menu item is chosen here.
                const json id = request->value("id", json());
                const std::string item = (*request)["tray"].get<std::string>();
                shell.post_to_ui([&shell, item] { shell::on_tray_menu_event(shell, item); });
                client->write_line(answer_line(id, true, "null"));
                continue;
            }
            if (request && request->is_object() && request->contains("eval") &&
                (*request)["eval"].is_string()) {
                const json id = request->value("id", json());
                const std::string label = request->value("window", std::string("main"));
                const std::string expression = (*request)["eval"].get<std::string>();
                // The client is captured as a shared_ptr because this thread may have ended before
                // the UI thread gets to the evaluation.
                shell.post_to_ui([&shell, label, expression, client, id] {
                    evaluate_in_page(shell, label, expression, client, id);
                });
                continue;
            }
            if (!request || !request->is_object() || !request->contains("cmd") ||
                !(*request)["cmd"].is_string()) {
                // The id is null here even if the request carried one.
                client->write_line(answer_line(nullptr, false, "petición no válida"));
                continue;
            }
            const json id = request->value("id", json());
            const std::string cmd = (*request)["cmd"].get<std::string>();
            const json args = request->value("args", json::object());
            Reply reply(
                [client, id](bool ok, std::string text) { client->write_line(answer_line(id, ok, text)); });
            // A test may attribute the call to a window and page, to exercise what that page may do.
            const std::string window = request->value("window", std::string("automation"));
            const std::string url = request->value("url", std::string("automation:"));
            shell.post_to_ui([&shell, cmd, args, reply, window, url] {
                shell.dispatch(CallOrigin{window, url}, cmd, args, reply);
            });
        }
    }
    sink->remove(client.get());
}

}  // namespace

bool automation_enabled() {
    const char* path = std::getenv(kEnvironmentVariable);
    return path && *path;
}

void start_automation_socket(shell::Shell& shell, Runtime& /*runtime*/, platform::LinuxPlatform& os) {
    // Call only after automation_enabled() has returned true: a std::string cannot be built from
    // the null pointer of an unset variable.
    const std::string path = std::getenv(kEnvironmentVariable);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a place too: with Linux's 108 bytes, a path of 107 fits and one
    // of 108 is refused.
    if (path.size() >= sizeof address.sun_path) {
        log::err_line("[automation] ruta del socket demasiado larga: " + path);
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    // The mask belongs to the whole process, so it is put back right after bind, before any error
    // return.
    const mode_t previous = ::umask(0177);  // the socket is created 0600
    const bool bound =
        listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(listener, 8) != 0) {
        log::err_line("[automation] no se pudo escuchar en " + path + ": " + std::strerror(errno));
        if (listener >= 0) ::close(listener);
        return;
    }
    auto sink = std::make_shared<ClientsSink>();
    os.events()->add(sink);
    std::thread([&shell, sink, listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
                ::close(fd);  // only our own user may drive the program
                continue;
            }
            // Nothing joins these threads, so `shell` must outlive them.
            std::thread(serve_client, std::ref(shell), sink, std::make_shared<Client>(fd)).detach();
        }
    }).detach();
}

}  // namespace qv::lib

#else

namespace qv::lib {
// In such a build run() does not call the starter, and needs no #ifdef of its own.
bool automation_enabled() {
    return false;
}
void start_automation_socket(shell::Shell&, Runtime&, platform::LinuxPlatform&) {}
}  // namespace qv::lib

#endif
