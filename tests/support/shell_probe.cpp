// A small program on the real shell for the shell's integration tests: pages served from an injected
// table, a test command handler, and one scenario per first argument. It reports on standard output,
// one line per thing seen, and ends through the tray's quit item (exit code 0).
//
//   bridge   a page of ours round-trips commands and an event, window.open opens nothing
//   veto     a page of ours tries to leave its origin, as a whole and in frames
//   foreign  a page from another origin (loaded by going around the veto) tries to call a command
//   close    a close request on "main" only hides it
//   single   stays hidden until a later launch brings "main" up
//   crash    the web process of "main" is killed once its page has loaded; the page comes back
//   no-icon  the tray cannot start without an icon, so setup fails
//   posters  other threads post to the UI thread until it has ended
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <webkit2/webkit2.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "util/command_args.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace {

using namespace qv;
using namespace qv::shell;

// Answers every request on 127.0.0.1 with `page` and reports each request's path.
class ForeignServer {
  public:
    // Opens a listening socket, learns its port and hands the accept loop to a thread. All of this
    // is done when the constructor returns, so origin() can be used at once and a connection made
    // before the first accept waits in the listen queue.
    ForeignServer() {
        // Close-on-exec keeps the socket out of every program this process starts, so none of them
        // can hold the port open.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0 from the value initialization, so the kernel picks a free one and
        // probes running side by side do not collide; getsockname then tells which it was.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();  // lives as long as the probe
    }
    // No trailing slash: callers append a path to it, and the foreign_navigation hook cuts off
    // exactly this many characters to get the path back.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        for (;;) {
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::string request;
            char buffer[4096];
            // The headers may arrive in several reads, so text is gathered until the blank line
            // that ends them. A peer that closes early ends the loop too.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // Takes the path from between the first two spaces of the request line. For "GET
            // /foreign HTTP/1.1" start is 4 and the next space is at 12, so 8 characters are kept:
            // "/foreign".
            const auto start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            log::out_line("http-request " + path);
            // The page first requests /note, so the logged path itself tells whether
            // window.__quorvane exists on a foreign page. The command is posted whether that
            // request succeeds or not, and the title changes last because load_around_the_veto
            // takes it as the sign that the attempt was made.
            const std::string body =
                "<!doctype html><html><body><script>"
                "fetch('/note?shim=' + (window.__quorvane !== undefined)).finally(() => {"
                "  window.webkit.messageHandlers.bridge.postMessage("
                "    JSON.stringify({id: 1, cmd: 'report', args: {what: 'foreign', value: location.href}}));"
                "  document.title = 'posted';"
                "});"
                "</script></body></html>";
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            [[maybe_unused]] auto written = ::write(peer, response.data(), response.size());
            ::close(peer);
        }
    }
    int fd_ = -1;
    int port_ = 0;
};

// Kills every web content process started by this one (whatever sits between), as a crash would end it.
int kill_web_processes() {
    // One pass over /proc records every process under its parent, since the directory is a flat
    // list; the tree below this process is walked afterwards.
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // A process name may itself contain spaces or parentheses, so the last ")" marks its end.
        // In "42 (sh) S 7" the parentheses are at 3 and 6: the name is the 2 characters from 4,
        // and reading from 8 gives state S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        std::istringstream(line.substr(close + 2)) >> state >> parent;
        const auto open = line.find('(');
        names[std::stoi(name)] = line.substr(open + 1, close - open - 1);
        children[parent].push_back(std::stoi(name));
    }
    int killed = 0;
    // Starts from this process and follows children of children, so the web processes of other
    // programs on the machine are left alone.
    std::vector<pid_t> queue = {::getpid()};
    while (!queue.empty()) {
        const pid_t pid = queue.back();
        queue.pop_back();
        for (const pid_t child : children[pid]) {
            queue.push_back(child);
            // The kernel keeps only 15 characters of a process name, so the 16 of
            // "WebKitWebProcess" lose their last "s" here. Only signals that were delivered are
            // counted.
            if (names[child].rfind("WebKitWebProces", 0) == 0 && ::kill(child, SIGKILL) == 0) ++killed;
        }
    }
    return killed;
}

// Wraps a script with the two names the test pages share. `report` returns the promise of its
// invoke, so a script can await it to keep the output lines in order, and it sends null for
// undefined, which JSON cannot carry.
std::string page(const std::string& script) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>"
           "const q = window.__quorvane;"
           "const report = (what, value) => q.invoke('report', {what, value: value === undefined ? null : "
           "value});" +
           script + "</script></body></html>";
}

std::map<std::string, std::string> pages(const std::string& foreign) {
    std::map<std::string, std::string> table;
    // The listener is registered first and "ready" is sent last, because "ready" makes the handler
    // emit "ping" and the report of that event ends the run. In the echo text the slash is
    // escaped: a plain closing tag would end the script element early, while JavaScript reads both
    // forms alike.
    table["/bridge.html"] = page(R"JS(
        (async () => {
          await q.listen('ping', (e) => report('event', e));
          await report('echo', await q.invoke('echo', {text: 'hola <\/script> ñ', n: [1, 2]}));
          try { await q.invoke('fail'); } catch (e) { await report('fail', e); }
          try { await q.invoke('List_devices', {}); } catch (e) { await report('unknown', e); }
          try { await q.invoke('set_port', {port: 70000}); } catch (e) { await report('port', e); }
          await report('open', window.open('quorvane://localhost/bridge.html') === null);
          await report('context', {secure: window.isSecureContext, origin: location.origin,
                                    inShell: q.inDesktopShell === true,
                                    uuid: typeof crypto.randomUUID() === 'string'});
          const style = await fetch('quorvane://localhost/style.css');
          await report('fetch', {status: style.status, type: style.headers.get('content-type'),
                                 text: await style.text()});
          await q.invoke('ready');
        })();)JS");
    // The "check" listener must exist before the first navigation, since the hook emits "check" as
    // soon as all three attempts have been vetoed. Reading the address of a frame of another
    // origin throws, which is reported as "unreachable".
    table["/veto.html"] = page(R"JS(
        const foreign = ')JS" + foreign +
                               R"JS(';
        (async () => {
          await q.listen('check', () => {
            const frames = Array.from(document.querySelectorAll('iframe')).map((f) => {
              try { return f.contentWindow.location.href; } catch (e) { return 'unreachable'; }
            });
            report('after', {href: location.href, frames});
          });
          for (const src of [foreign + '/frame', 'data:text/html,<p>data</p>']) {
            const frame = document.createElement('iframe');
            frame.src = src;
            document.body.appendChild(frame);
          }
          await report('loaded');
          location.href = foreign + '/top';
        })();)JS");
    table["/start.html"] = page("report('loaded');");
    // Where the foreign scenario returns to once the navigation check is on again; its report ends
    // that run.
    table["/back.html"] = page("report('back', location.href);");
    table["/plain.html"] = page("report('loaded', document.title);");
    table["/style.css"] = "body { color: red; }";
    return table;
}

guint decide_policy_signal() {
    return g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
}

// Loads a page of another origin into "main" as a bug or a hostile redirect might: with the
// navigation check switched off, until that page has tried to call a command.
void load_around_the_veto(Shell& shell, const std::string& url) {
    wxWebView* view = shell.web_view("main");
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    // wx decides through its handler, connected with the wx view as its data.
    g_signal_handlers_block_matched(native, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                    decide_policy_signal(), 0, nullptr, nullptr, view);
    // Bound before the load starts, so the title change cannot be missed; other titles are
    // ignored. The unblock matches on the same signal and data as the block above, and it comes
    // before LoadURL so that the way back passes the navigation check again.
    view->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [view, native](wxWebViewEvent& event) {
        if (event.GetString() != "posted") return;
        g_signal_handlers_unblock_matched(native, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                          decide_policy_signal(), 0, nullptr, nullptr, view);
        view->LoadURL("quorvane://localhost/back.html");
    });
    webkit_web_view_load_uri(native, url.c_str());
}

// Threads that post to the UI thread until the shell is gone, each with a few posts waiting at a time; the
// thousandth post to run quits, so the last posts race the shell's end.
struct Posters {
    std::atomic<bool> stop{false};
    // Counts the posts of all four threads together; it is also read in run() after the shell has
    // ended.
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;

    void start(Shell& shell) {
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([this, poster = shell.ui_poster()] {
                // Each thread has its own counter of posts not yet run. It is shared with the
                // posted callbacks because one of them may outlive the thread's loop.
                auto waiting = std::make_shared<std::atomic<int>>(0);
                while (!stop) {
                    // Counted before posting, as the UI thread may run the callback, and its
                    // decrement, before poster returns. A thread pauses at 8, so at most 32 posts
                    // wait in all.
                    ++*waiting;
                    poster([this, waiting](Shell& on_ui) {
                        --*waiting;
                        // Equality, not "at least", so that quit is asked for once even though
                        // later posts still run.
                        if (++ran == 1000) on_tray_menu_event(on_ui, "quit");
                    });
                    while (*waiting >= 8 && !stop) std::this_thread::yield();
                }
            });
    }
    // `stop` has to be set before the joins: a thread with 8 posts that will never run, because
    // the shell has ended, leaves its waiting loop only through this flag.
    void finish() {
        stop = true;
        for (auto& thread : threads) thread.join();
    }
};
// Global because the threads and the posted callbacks hold its address, and they go on past the
// setup hook that starts them.
Posters posters;

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Static because the detached server thread keeps using the object after run() returns. It
    // comes before the page table, which needs the port.
    static ForeignServer server;
    const std::string foreign = server.origin();
    auto table = pages(foreign);

    ShellOptions options;
    options.config.identifier = "com.quorvane.probe";
    options.config.main_window.page = mode == "bridge"                       ? "bridge.html"
                                      : mode == "veto"                       ? "veto.html"
                                      : mode == "foreign" || mode == "crash" ? "start.html"
                                                                             : "plain.html";
    // Holds its own copy of the table. Keys begin with a slash, so a path must arrive with one to
    // be found.
    options.assets = [table](std::string_view path) -> Result<std::string> {
        const auto found = table.find(std::string(path));
        if (found == table.end()) return fail("asset not found: " + std::string(path));
        return found->second;
    };
    if (mode != "no-icon") options.default_icon = draw_default_icon();

    // A set, so a navigation vetoed twice counts once.
    static std::set<std::string> vetoed;
    ShellHooks hooks;
    // The tray comes first: when it fails, setup returns that error before a window is shown or a
    // thread is started.
    hooks.setup = [mode](Shell& shell) -> Outcome {
        auto tray = create_tray(shell);
        if (!tray) return tray;
        const bool minimized = shell.args().size() > 2 && shell.args()[2] == "--minimized";
        if (!minimized) shell.show("main");
        if (auto* view = shell.web_view("main")) {
            WebKitSettings* settings =
                webkit_web_view_get_settings(static_cast<WebKitWebView*>(view->GetNativeBackend()));
            // Puts the page's console messages on standard output, where a script error shows up
            // among the report lines.
            webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        }
        if (mode == "close") {
            shell.request_close("main");
            log::out_line("after-close visible=" + std::to_string(shell.is_visible("main")) +
                          " exists=" + std::to_string(shell.has_window("main")));
            on_tray_menu_event(shell, "quit");
        }
        if (mode == "single") log::out_line("ready visible=" + std::to_string(shell.is_visible("main")));
        if (mode == "posters") posters.start(shell);
        return success();
    };
    // Brings the window up before reading its state, so the line shows the result of the focus
    // call. The arguments are written as a JSON array, which keeps their boundaries visible even
    // when they contain spaces.
    hooks.second_launch = [](Shell& shell, const LaunchRequest& request) {
        shell.focus_main_window();
        JsonWriter args;
        args.begin_array();
        for (const auto& arg : request.args) args.string(arg);
        args.end_array();
        log::out_line("second-launch args=" + args.text() +
                      " visible=" + std::to_string(shell.is_visible("main")) +
                      " minimized=" + std::to_string(shell.is_minimized("main")));
        on_tray_menu_event(shell, "quit");
    };
    hooks.foreign_navigation = [foreign](Shell& shell, const ForeignNavigation& navigation) {
        log::out_line("vetoed " + navigation.window_label + " " + navigation.url +
                      (navigation.new_window ? " new-window" : ""));
        // Reduces each address to a short key: for an origin of 21 characters, dropping the first
        // 21 leaves "/top" or "/frame". A data: address has no such origin in front and gets a
        // fixed key.
        vetoed.insert(navigation.url.substr(0, 5) == "data:" ? "data"
                                                             : navigation.url.substr(foreign.size()));
        // The three vetoes may come in any order; the page is asked for its state only once all
        // have been seen.
        if (vetoed.count("/top") && vetoed.count("/frame") && vetoed.count("data")) {
            const auto emitted = shell.emit("check", "null");
            if (!emitted) log::out_line("emit failed " + emitted.error());
        }
    };
    // Returns true for a command it has answered and false for one it does not know. Each known
    // command resolves or rejects its reply once.
    hooks.handle_command = [mode, foreign](const CallOrigin& origin, const std::string& cmd, const json& args,
                                           Reply reply) {
        Shell& shell = *origin.shell;
        if (cmd == "report") {
            const std::string what = args.value("what", std::string("?"));
            // dump() without an indent escapes line breaks, so a report stays on one line whatever
            // the value holds.
            log::out_line("report " + origin.window_label + " " + what + " " +
                          args.value("value", json()).dump());
            // Answered before the steps below, which may quit, load another page or kill the web
            // process that waits for the reply.
            reply.resolve("null");
            if (what == "event" || what == "after" || what == "back") on_tray_menu_event(shell, "quit");
            if (mode == "foreign" && what == "loaded") load_around_the_veto(shell, foreign + "/foreign");
            if (mode == "crash" && what == "loaded") {
                // Static, because each report is a separate call. The first load triggers the
                // kill; the second shows that the page came back, and ends the run.
                static int loads = 0;
                if (++loads == 1)
                    log::out_line("killed " + std::to_string(kill_web_processes()));
                else
                    on_tray_menu_event(shell, "quit");
            }
            return true;
        }
        if (cmd == "ready") {
            reply.resolve("null");
            // The payload carries a non-ASCII letter and a closing script tag, to show that both
            // reach the page unchanged as data.
            const auto emitted = shell.emit("ping", R"({"n":1,"s":"ñ </script>"})");
            if (!emitted) log::out_line("emit failed " + emitted.error());
            return true;
        }
        if (cmd == "echo") {
            reply.resolve(args.dump());
            return true;
        }
        if (cmd == "fail") {
            reply.reject("fallo de prueba");
            return true;
        }
        if (cmd == "set_port") {
            // The bridge page sends 70000, above the 65535 a port can be, to exercise the reject
            // path.
            auto port = read_port_arg(args, cmd, "port");
            if (!port)
                reply.reject(port.error());
            else
                reply.resolve("null");
            return true;
        }
        // "List_devices" from the bridge page ends here, as no branch matches it.
        return false;
    };
    const int code = run_shell(argc, argv, std::move(options), std::move(hooks));
    // Joined only after run_shell has returned, so the threads keep posting while the shell shuts
    // down.
    if (mode == "posters") {
        posters.finish();
        // Posts already waiting can still run after the thousandth, so the exact count varies; any
        // count from 1000 up prints the same line, and a lower one is printed as it is.
        log::out_line(posters.ran >= 1000 ? "posters ran=1000"
                                          : "posters ran=" + std::to_string(posters.ran));
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
