#include "shell/shell.hpp"

#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/taskbar.h>
#include <wx/webview.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "shell/wx_image.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::shell {
namespace {

// The part of the shell that other threads may reach. Closed on the UI thread when the loop is over,
// after which posts are dropped. Our lock is never held while the toolkit is called: a post takes the
// toolkit's own locks to queue its call, and holding ours across them orders the two locks against the
// toolkit's own use of them. So a post only counts itself in under the lock, and closing waits for the
// posts already handing their call over.
struct UiGate {
    std::mutex mutex;
    std::condition_variable handed_over;
    wxEvtHandler* app = nullptr;
    Shell* shell = nullptr;
    int posting = 0;  // posts between reading `app` and the end of their call to it

    void open(wxEvtHandler* to_app, Shell* to_shell) {
        std::lock_guard lock(mutex);
        app = to_app;
        shell = to_shell;
    }
    void close() {
        std::unique_lock lock(mutex);
        app = nullptr;
        shell = nullptr;
        handed_over.wait(lock, [this] { return posting == 0; });
    }
};

void post_on(const std::shared_ptr<UiGate>& gate, std::function<void(Shell&)> fn) {
    wxEvtHandler* app = nullptr;
    {
        std::lock_guard lock(gate->mutex);
        if (gate->app == nullptr) return;
        app = gate->app;
        ++gate->posting;
    }
    struct Done {
        UiGate& gate;
        ~Done() {
            std::lock_guard lock(gate.mutex);
            if (--gate.posting == 0) gate.handed_over.notify_all();
        }
    } done{*gate};
    app->CallAfter([gate, fn = std::move(fn)] {
        Shell* shell = nullptr;
        {
            std::lock_guard inner(gate->mutex);
            shell = gate->shell;
        }
        if (shell != nullptr) fn(*shell);
    });
}

std::string url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url.substr(0, url.find(':') + 1));
    return std::string(url.substr(0, url.find('/', scheme_end + 3)));
}

wxIcon to_wx_icon(const IconImage& image) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(to_wx_image(image)));
    return icon;
}

// WebKit asks for a new view on window.open(); wx's own answer makes WebKit abort the whole program,
// so every request is answered with none.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// wx 3.2 makes every view with webkit_web_view_new() and gives no say over how. The view class's
// constructor is wrapped, once, to make each view as we need it from the start:
// - with our settings (set on a view that exists, the compositing policy restarts its web process);
// - while `related_view` is set, in that view's web content process, as
//   webkit_web_view_new_with_related_view() would make it, but with its own settings and user content
//   (so its own bridge). Without this each window had a process of its own, around 100 MiB for a page
//   of ours.
WebKitWebView* related_view = nullptr;
GObject* (*plain_view_constructor)(GType, guint, GObjectConstructParam*) = nullptr;

WebKitSettings* new_view_settings() {
    // Our pages are flat and still at rest, with nothing that a GPU layer would speed up. Composited in
    // GL, each web process kept a GL context with its layers (about 120 MiB more under software GL;
    // GPU memory and a compositor thread on a real desktop) and redrew every animation frame through it.
    return webkit_settings_new_with_settings("hardware-acceleration-policy",
                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
}

GObject* construct_view(GType type, guint count, GObjectConstructParam* params) {
    for (guint i = 0; i < count; ++i) {
        const char* name = params[i].pspec->name;
        GValue* value = params[i].value;
        if (std::strcmp(name, "settings") == 0 && g_value_get_object(value) == nullptr)
            g_value_take_object(value, new_view_settings());
        if (std::strcmp(name, "related-view") == 0 && related_view != nullptr &&
            g_value_get_object(value) == nullptr)
            g_value_set_object(value, related_view);
    }
    return plain_view_constructor(type, count, params);
}

// WebKit frees what a page no longer uses (a full collection, compiled code, caches) only past memory
// thresholds made for a browser: a third and a half of 3 GiB. Our one web process sits at 80-110 MiB, so
// it never got there, and what each edit or press left behind stayed: +87 MiB over six minutes of
// editing. With a limit sized for our pages it releases at every check (every 30 s): +28 MiB over the
// same use, and at rest this costs no more CPU than the check itself.
constexpr unsigned kWebMemoryLimitMiB = 100;
constexpr double kTrimCachesAt = 0.3;  // of the limit
constexpr double kReleaseAllAt = 0.5;

GObject* (*plain_context_constructor)(GType, guint, GObjectConstructParam*) = nullptr;

GObject* construct_context(GType type, guint count, GObjectConstructParam* params) {
    for (guint i = 0; i < count; ++i) {
        if (std::strcmp(params[i].pspec->name, "memory-pressure-settings") != 0) continue;
        WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(settings, kWebMemoryLimitMiB);
        webkit_memory_pressure_settings_set_conservative_threshold(settings, kTrimCachesAt);
        webkit_memory_pressure_settings_set_strict_threshold(settings, kReleaseAllAt);
        g_value_take_boxed(params[i].value, settings);
    }
    return plain_context_constructor(type, count, params);
}

// Both are construct-time choices, so both constructors are wrapped before anything makes the default
// context or a view.
void wrap_webkit_constructors() {
    if (plain_view_constructor != nullptr) return;
    auto* view_class = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // kept for the process
    plain_view_constructor = view_class->constructor;
    view_class->constructor = construct_view;
    auto* context_class = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
    plain_context_constructor = context_class->constructor;
    context_class->constructor = construct_context;
}

// Values handed to a page as function arguments. Its strings must be valid UTF-8: what is not becomes
// U+FFFD (our JSON text always is). Ids travel as doubles, which hold them exactly (they stay below 2^53).
GVariant* page_text(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariant* value = g_variant_new_string(valid);
    g_free(valid);
    return value;
}

GVariant* page_number(std::int64_t number) {
    return g_variant_new_double(static_cast<double>(number));
}

GVariant* page_arguments(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : entries) g_variant_builder_add(&builder, "{sv}", name, value);
    return g_variant_builder_end(&builder);
}

}  // namespace

// One window, its web view and the native signal connections that point at it.
struct WebWindow {
    std::string label;
    std::uint64_t serial = 0;  // tells a reopened window with the same label from the old one
    std::uint64_t page = 0;    // counts the pages the view has shown: an answer goes only to its caller
    wxFrame* frame = nullptr;
    wxWebView* view = nullptr;
    WebKitWebView* native = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool close_hides = false;
    std::string page_path;                             // what the window was opened on
    std::chrono::steady_clock::time_point reloaded{};  // when a dead content process was last replaced
    struct Link {
        Shell::Impl* impl;
        std::string label;
        std::uint64_t serial;
    };
    std::unique_ptr<Link> link;  // user data of the message signal
};

class ShellApp;

struct Shell::Impl {
    ShellApp* app = nullptr;
    Shell* self = nullptr;
    ShellOptions options;
    ShellHooks hooks;
    std::vector<std::string> args;
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();
    std::map<std::string, std::unique_ptr<WebWindow>> windows;
    std::uint64_t next_serial = 1;
    wxTaskBarIcon* tray = nullptr;

    WebWindow* find(const std::string& label) const {
        const auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    WebWindow* find(const std::string& label, std::uint64_t serial) const {
        WebWindow* window = find(label);
        return window != nullptr && window->serial == serial ? window : nullptr;
    }
    static std::string current_url(const WebWindow& window) {
        const char* uri = webkit_web_view_get_uri(window.native);
        return uri == nullptr ? std::string() : std::string(uri);
    }
    // Runs one of the bridge's fixed bodies in the page, with `arguments` (a{sv}; a floating one is taken).
    // WebKit reads the arguments during the call and neither keeps nor releases them: they are ours to free.
    static void call_in_page(const WebWindow& window, const char* body, GVariant* arguments) {
        GVariant* held = g_variant_ref_sink(arguments);
        webkit_web_view_call_async_javascript_function(window.native, body, -1, held, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
        g_variant_unref(held);
    }

    // Validates on the calling thread, delivers on the UI thread.
    static Outcome emit_on(const std::shared_ptr<UiGate>& gate, const std::string& event,
                           const std::string& json_payload);
    void on_message(const std::string& label, std::uint64_t serial, const std::string& text);
    void settle(const std::string& label, std::uint64_t serial, std::uint64_t page, std::int64_t id, bool ok,
                const std::string& text);
    void destroy_window(const std::string& label);
    void revive(const std::string& label, std::uint64_t serial, WebKitWebProcessTerminationReason reason);
    void report_foreign(const std::string& label, const std::string& url, bool new_window);
};

class ShellApp final : public wxApp {
  public:
    ShellApp(ShellOptions options, ShellHooks hooks, std::vector<std::string> args,
             std::unique_ptr<SingleInstance> instance)
        : options_(std::move(options)),
          hooks_(std::move(hooks)),
          args_(std::move(args)),
          instance_(std::move(instance)) {}

    bool OnInit() override;
    int OnExit() override;
    int exit_code() const { return exit_code_; }
    const std::function<void()>& primary_hook() const { return hooks_.primary; }
    void set_exit_code(int code) { exit_code_ = code; }

  private:
    ShellOptions options_;
    ShellHooks hooks_;
    std::vector<std::string> args_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<Shell> shell_;
    int exit_code_ = 0;
};

namespace {

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* link = static_cast<const WebWindow::Link*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;  // the page-side script sends JSON text
    gchar* text = jsc_value_to_string(value);
    std::string message = text == nullptr ? std::string() : std::string(text);
    g_free(text);
    link->impl->on_message(link->label, link->serial, message);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const auto* link = static_cast<const WebWindow::Link*>(data);
    if (WebWindow* window = link->impl->find(link->label, link->serial)) ++window->page;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    const auto* link = static_cast<const WebWindow::Link*>(data);
    link->impl->revive(link->label, link->serial, reason);
}

const char* termination_name(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "fallo";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "límite de memoria";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            break;
    }
    return "terminado";
}

// A page whose process dies again soon after being brought back would otherwise be restarted in a
// tight loop; it then waits this long.
constexpr std::chrono::seconds kReviveRest{10};

struct PendingRevival {
    std::shared_ptr<UiGate> gate;
    std::string label;
    std::uint64_t serial;
};

}  // namespace

void Shell::Impl::revive(const std::string& label, std::uint64_t serial,
                         WebKitWebProcessTerminationReason reason) {
    WebWindow* window = find(label, serial);
    // A process we ended ourselves is not a fault: whoever ended it loads the page again.
    if (window == nullptr || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    log::err_line(texts::web_process_ended(label, termination_name(reason)));
    const auto now = std::chrono::steady_clock::now();
    const bool soon_again =
        window->reloaded != std::chrono::steady_clock::time_point{} && now - window->reloaded < kReviveRest;
    // Loaded from the signal's handler WebKit would start the new process while still reporting the old
    // one's end; the load waits for the loop.
    auto* pending = new PendingRevival{gate, label, serial};
    const guint delay_ms =
        soon_again ? static_cast<guint>(std::chrono::milliseconds(kReviveRest).count()) : 0;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            const auto* revival = static_cast<const PendingRevival*>(data);
            Shell* shell = nullptr;
            {
                std::lock_guard lock(revival->gate->mutex);
                shell = revival->gate->shell;
            }
            if (shell == nullptr) return G_SOURCE_REMOVE;
            WebWindow* target = shell->impl_->find(revival->label, revival->serial);
            if (target == nullptr) return G_SOURCE_REMOVE;
            target->reloaded = std::chrono::steady_clock::now();
            const std::string url = current_url(*target);
            // Never a foreign page: navigation cannot leave our origin, but the window's own page is
            // what it is brought back to if it somehow had.
            const std::string own = is_own_page(url) ? url : own_page_url(target->page_path);
            webkit_web_view_load_uri(target->native, own.c_str());
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<PendingRevival*>(data); });
}

void Shell::Impl::on_message(const std::string& label, std::uint64_t serial, const std::string& text) {
    WebWindow* window = find(label, serial);
    if (window == nullptr) return;
    // The message does not say which frame or origin sent it; what the window shows now is the only
    // evidence, and navigation never lets a window or frame leave our origin. Anything else is dropped
    // unanswered, so a foreign page learns nothing.
    const std::string url = current_url(*window);
    if (!is_own_page(url)) {
        log::err_line(texts::bridge_call_refused(label, url_origin(url)));
        return;
    }
    auto message = parse_bridge_message(text);
    if (!message) return;
    const std::int64_t id = message->id;
    auto gate_copy = gate;
    const std::uint64_t page = window->page;
    Reply reply([gate_copy, label, serial, page, id](bool ok, std::string answer) {
        post_on(gate_copy, [label, serial, page, id, ok, answer = std::move(answer)](Shell& shell) {
            shell.impl_->settle(label, serial, page, id, ok, answer);
        });
    });
    if (!message->error.empty()) return reply.reject(message->error);
    dispatch_call(hooks.handle_command, CallOrigin{label, url, self}, message->cmd, message->args, reply);
}

void Shell::Impl::settle(const std::string& label, std::uint64_t serial, std::uint64_t page, std::int64_t id,
                         bool ok, const std::string& text) {
    WebWindow* window = find(label, serial);
    // A page that has been replaced since the call would mistake the answer for one of its own calls.
    if (window == nullptr || window->page != page || !is_own_page(current_url(*window))) return;
    call_in_page(*window, kSettleBody,
                 page_arguments(
                     {{"id", page_number(id)}, {"ok", page_number(ok ? 1 : 0)}, {"text", page_text(text)}}));
}

void Shell::Impl::destroy_window(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    std::unique_ptr<WebWindow> window = std::move(it->second);
    windows.erase(it);
    if (window->content != nullptr) {
        g_signal_handlers_disconnect_by_data(window->native, window->link.get());
        g_signal_handlers_disconnect_by_data(window->content, window->link.get());
        webkit_user_content_manager_unregister_script_message_handler(window->content, "bridge");
    }
    window->frame->Destroy();
}

void Shell::Impl::report_foreign(const std::string& label, const std::string& url, bool new_window) {
    if (!hooks.foreign_navigation) return;
    // Told after the web view's decision, not from inside it: the hook may open windows or programs.
    post_on(gate, [label, url, new_window](Shell& shell) {
        if (shell.impl_->hooks.foreign_navigation)
            shell.impl_->hooks.foreign_navigation(shell, ForeignNavigation{label, url, new_window});
    });
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->self = this;
}

Shell::~Shell() {
    impl_->gate->close();
    std::vector<std::string> labels;
    for (const auto& [label, window] : impl_->windows) labels.push_back(label);
    for (const auto& label : labels) impl_->destroy_window(label);
}

Outcome Shell::Impl::emit_on(const std::shared_ptr<UiGate>& gate, const std::string& event,
                             const std::string& json_payload) {
    std::string payload = json_payload.empty() ? std::string("null") : json_payload;
    if (!json::accept(payload)) return fail(texts::event_payload_not_json(event));
    post_on(gate, [event, payload = std::move(payload)](Shell& shell) {
        GVariant* arguments =
            g_variant_ref_sink(page_arguments({{"event", page_text(event)}, {"text", page_text(payload)}}));
        for (const auto& [label, window] : shell.impl_->windows)
            if (is_own_page(current_url(*window))) call_in_page(*window, kEmitBody, arguments);
        g_variant_unref(arguments);
    });
    return success();
}

namespace {

class GatedSink final : public platform::EventSink {
  public:
    explicit GatedSink(std::shared_ptr<UiGate> gate) : gate_(std::move(gate)) {}
    Outcome emit(const std::string& event, const std::string& json_payload) override {
        return Shell::Impl::emit_on(gate_, event, json_payload);
    }

  private:
    std::shared_ptr<UiGate> gate_;
};

}  // namespace

Outcome Shell::emit(const std::string& event, const std::string& json_payload) {
    return Impl::emit_on(impl_->gate, event, json_payload);
}

void Shell::post_to_ui(std::function<void()> fn) {
    post_on(impl_->gate, [fn = std::move(fn)](Shell&) { fn(); });
}

std::shared_ptr<platform::EventSink> Shell::event_sink() {
    return std::make_shared<GatedSink>(impl_->gate);
}

UiPoster Shell::ui_poster() {
    return [gate = impl_->gate](std::function<void(Shell&)> fn) { post_on(gate, std::move(fn)); };
}

const AppConfig& Shell::config() const {
    return impl_->options.config;
}
const std::optional<IconImage>& Shell::default_icon() const {
    return impl_->options.default_icon;
}
const std::vector<std::string>& Shell::args() const {
    return impl_->args;
}

Outcome Shell::create_window(const WindowConfig& config) {
    if (impl_->find(config.label) != nullptr) return fail(texts::window_exists(config.label));

    long style = wxDEFAULT_FRAME_STYLE;
    if (!config.resizable) style &= ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    if (!config.maximizable) style &= ~wxMAXIMIZE_BOX;
    if (!config.minimizable) style &= ~wxMINIMIZE_BOX;
    if (!config.closable) style &= ~wxCLOSE_BOX;
    if (!config.decorations) style = wxBORDER_NONE | (config.resizable ? wxRESIZE_BORDER : 0);
    if (config.always_on_top) style |= wxSTAY_ON_TOP;
    if (config.skip_taskbar) style |= wxFRAME_NO_TASKBAR;
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config.title), wxDefaultPosition,
                              wxDefaultSize, style);
    frame->SetClientSize(frame->FromDIP(wxSize(config.width, config.height)));
    if (config.min_width > 0 || config.min_height > 0) {
        const wxSize min_client = frame->FromDIP(wxSize(config.min_width, config.min_height));
        frame->SetMinClientSize(min_client);
        // wx keeps the minimum as an outer size, worked out from decorations that are unknown until the
        // window manager has framed the window; the client area would then stop short of its minimum.
        // Worked out again whenever the size changes, once the real decorations are known.
        frame->Bind(wxEVT_SIZE, [frame, min_client](wxSizeEvent& event) {
            event.Skip();
            const wxSize outer = frame->ClientToWindowSize(min_client);
            if (outer != frame->GetMinSize()) frame->SetMinSize(outer);
        });
    }
    if (impl_->options.default_icon) frame->SetIcon(to_wx_icon(*impl_->options.default_icon));

    auto window = std::make_unique<WebWindow>();
    window->label = config.label;
    window->serial = impl_->next_serial++;
    window->frame = frame;
    window->link =
        std::make_unique<WebWindow::Link>(WebWindow::Link{impl_.get(), config.label, window->serial});

    wxWebView* view = wxWebView::New(wxWebViewBackendWebKit);
    if (view == nullptr) {
        frame->Destroy();
        return fail(texts::window_creation_failed(config.label));
    }
    Impl* impl = impl_.get();
    const std::string label = config.label;
    // Bound before the view exists, so that not even its first load escapes the check.
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [impl, label](wxWebViewEvent& event) {
        const std::string url = event.GetURL().utf8_string();
        if (is_own_page(url)) return;
        event.Veto();
        if (url != "about:blank") impl->report_foreign(label, url, false);
    });
    view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [impl, label](wxWebViewEvent& event) {
        impl->report_foreign(label, event.GetURL().utf8_string(), true);
    });
    // Every other window shares the main window's web process: they show pages of the same origin.
    const WebWindow* main = impl_->find(impl_->options.config.main_window.label);
    related_view = main != nullptr ? main->native : nullptr;
    // The first load is refused by the check above: the bridge and its page script must be in place
    // before our page starts, so the page is loaded only after that.
    const bool created = view->Create(frame, wxID_ANY, "about:blank");
    related_view = nullptr;
    if (!created) {
        frame->Destroy();
        return fail(texts::window_creation_failed(config.label));
    }
    window->view = view;
    window->native = static_cast<WebKitWebView*>(view->GetNativeBackend());

    // Every handler of "create", whoever connected it (the matched-disconnect call needs a data or
    // function criterion; wx's may change).
    const guint create_signal = g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW);
    while (const gulong handler = g_signal_handler_find(window->native, G_SIGNAL_MATCH_ID, create_signal, 0,
                                                        nullptr, nullptr, nullptr))
        g_signal_handler_disconnect(window->native, handler);
    g_signal_connect(window->native, "create", G_CALLBACK(refuse_new_view), nullptr);

    window->content = webkit_web_view_get_user_content_manager(window->native);
    // Only our pages get the page-side script: another page is not told it runs in the desktop shell.
    static const gchar* const kOwnPages[] = {"quorvane://localhost/*", nullptr};
    WebKitUserScript* shim =
        webkit_user_script_new(kBridgeShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
    webkit_user_content_manager_add_script(window->content, shim);
    webkit_user_script_unref(shim);
    webkit_user_content_manager_register_script_message_handler(window->content, "bridge");
    g_signal_connect(window->content, "script-message-received::bridge", G_CALLBACK(on_script_message),
                     window->link.get());
    g_signal_connect(window->native, "load-changed", G_CALLBACK(on_load_changed), window->link.get());
    g_signal_connect(window->native, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     window->link.get());
    window->page_path = config.page;

    frame->Bind(wxEVT_CLOSE_WINDOW, [impl, label](wxCloseEvent& event) {
        WebWindow* target = impl->find(label);
        if (target == nullptr) return event.Skip();
        if (target->close_hides && event.CanVeto()) {
            event.Veto();
            target->frame->Hide();
            return;
        }
        impl->destroy_window(label);
    });

    view->LoadURL(wxString::FromUTF8(own_page_url(config.page)));
    WebWindow& stored = *window;
    impl_->windows.emplace(config.label, std::move(window));
    if (config.visible) stored.frame->Show();
    return success();
}

bool Shell::has_window(const std::string& label) const {
    return impl_->find(label) != nullptr;
}

void Shell::show(const std::string& label) {
    if (WebWindow* window = impl_->find(label)) window->frame->Show(true);
}

void Shell::hide(const std::string& label) {
    if (WebWindow* window = impl_->find(label)) window->frame->Hide();
}

void Shell::unminimize(const std::string& label) {
    if (WebWindow* window = impl_->find(label)) window->frame->Iconize(false);
}

void Shell::focus(const std::string& label) {
    if (WebWindow* window = impl_->find(label)) {
        window->frame->Raise();
        window->view->SetFocus();
    }
}

bool Shell::is_visible(const std::string& label) const {
    const WebWindow* window = impl_->find(label);
    return window != nullptr && window->frame->IsShown();
}

bool Shell::is_minimized(const std::string& label) const {
    const WebWindow* window = impl_->find(label);
    return window != nullptr && window->frame->IsIconized();
}

void Shell::request_close(const std::string& label) {
    if (WebWindow* window = impl_->find(label)) window->frame->Close(false);
}

void Shell::set_close_hides(const std::string& label, bool hides) {
    if (WebWindow* window = impl_->find(label)) window->close_hides = hides;
}

wxFrame* Shell::frame(const std::string& label) const {
    const WebWindow* window = impl_->find(label);
    return window == nullptr ? nullptr : window->frame;
}

wxWebView* Shell::web_view(const std::string& label) const {
    const WebWindow* window = impl_->find(label);
    return window == nullptr ? nullptr : window->view;
}

void Shell::focus_main_window() {
    const std::string& label = impl_->options.config.main_window.label;
    if (!has_window(label)) return;
    unminimize(label);
    show(label);
    focus(label);
}

void Shell::dispatch(const CallOrigin& origin, const std::string& cmd, const json& args, Reply reply) {
    CallOrigin through_us = origin;
    through_us.shell = this;
    dispatch_call(impl_->hooks.handle_command, through_us, cmd, args, reply);
}

void Shell::send_to_channel(const std::string& label, std::int64_t channel, const std::string& json_payload) {
    WebWindow* window = impl_->find(label);
    if (window == nullptr || !is_own_page(Impl::current_url(*window))) return;
    const std::string payload = json_payload.empty() ? std::string("null") : json_payload;
    if (!json::accept(payload)) return;
    Impl::call_in_page(*window, kChannelBody,
                       page_arguments({{"channel", page_number(channel)}, {"text", page_text(payload)}}));
}

void Shell::keep_tray(wxTaskBarIcon* tray) {
    if (impl_->tray != nullptr && impl_->tray != tray) {
        impl_->tray->RemoveIcon();
        impl_->tray->Destroy();
    }
    impl_->tray = tray;
}

std::function<void(int)> Shell::quit_from_any_thread() {
    return [gate = impl_->gate](int exit_code) {
        post_on(gate, [exit_code](Shell& shell) { shell.quit(exit_code); });
    };
}

void Shell::quit(int exit_code) {
    impl_->app->set_exit_code(exit_code);
    if (impl_->tray != nullptr) {
        impl_->tray->RemoveIcon();
        impl_->tray->Destroy();
        impl_->tray = nullptr;
    }
    impl_->app->ExitMainLoop();
}

bool ShellApp::OnInit() {
    // The base class would parse the command line and refuse arguments it does not know (--minimized).
    SetAppName(wxString::FromUTF8(options_.config.identifier));
    SetExitOnFrameDelete(false);  // closing the last window never ends the program; quit does
    // Names the web views' storage folder ($XDG_DATA_HOME/<identifier>): set before WebKit starts.
    g_set_prgname(options_.config.identifier.c_str());
    wrap_webkit_constructors();
    register_asset_scheme(options_.assets);
    // Our pages come from memory through our own scheme and never go back in history: the caches of a
    // browser (decoded resources, pages kept for going back) would only hold memory.
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    auto impl = std::make_unique<Shell::Impl>();
    impl->app = this;
    impl->options = options_;
    impl->hooks = hooks_;
    impl->args = args_;
    if (!impl->hooks.second_launch)
        impl->hooks.second_launch = [](Shell& shell, const LaunchRequest&) { shell.focus_main_window(); };
    auto gate = impl->gate;
    shell_.reset(new Shell(std::move(impl)));
    gate->open(this, shell_.get());

    auto created = shell_->create_window(options_.config.main_window);
    if (!created) {
        log::err_line(texts::shell_run_failed(created.error()));
        exit_code_ = 101;
        shell_.reset();
        return false;
    }
    if (instance_) {
        instance_->listen([gate](LaunchRequest request) {
            post_on(gate, [request = std::move(request)](Shell& shell) {
                shell.impl_->hooks.second_launch(shell, request);
            });
        });
    }
    CallAfter([this] {
        if (!shell_ || !hooks_.setup) return;
        auto outcome = hooks_.setup(*shell_);
        if (!outcome) {
            log::err_line(texts::setup_failed(outcome.error()));
            shell_->quit(101);
        }
    });
    return true;
}

int ShellApp::OnExit() {
    instance_.reset();  // no more launches are taken once the loop is over
    shell_.reset();
    return wxApp::OnExit();
}

ShellOptions shell_options(AppContext context) {
    ShellOptions options;
    options.config = std::move(context.config);
    options.assets = std::move(context.assets);
    options.default_icon = std::move(context.default_icon);
    return options;
}

int run_shell(int argc, char** argv, ShellOptions options, ShellHooks hooks) {
    std::vector<std::string> args(argv, argv + argc);
    std::unique_ptr<SingleInstance> instance;
    if (options.single_instance) {
        std::error_code error;
        const auto cwd = std::filesystem::current_path(error);
        const LaunchRequest self{args, error ? std::string() : cwd.string()};
        const std::string& identifier = options.config.identifier;
        auto dir = instance_dir(identifier);
        auto claim =
            dir ? claim_single_instance(*dir, identifier, self) : Result<InstanceClaim>(dir.failure());
        if (claim && claim->handed_over) return 0;
        if (claim && !claim->unreachable.empty()) {
            // Another copy runs but does not answer: starting a second one would fight it over the
            // port and the database.
            log::err_line(claim->unreachable);
            return 0;
        }
        // Without the lock this process still runs; a later launch may then start a second copy.
        if (!claim) log::err_line(claim.error());
        if (claim) instance = std::move(claim->primary);
    }

    g_set_prgname(options.config.identifier.c_str());
    auto* app = new ShellApp(std::move(options), std::move(hooks), args, std::move(instance));
    wxApp::SetInstance(app);
    int wx_argc = argc;
    if (!wxEntryStart(wx_argc, argv)) {  // deletes the application object on failure
        const char* display = std::getenv("DISPLAY");
        log::err_line(texts::shell_run_failed(texts::display_unavailable(display == nullptr ? "" : display)));
        return 101;
    }
    if (app->primary_hook()) app->primary_hook()();
    int code = 0;
    if (!wxTheApp->CallOnInit()) {
        code = app->exit_code() != 0 ? app->exit_code() : 101;
    } else {
        wxTheApp->OnRun();
        code = app->exit_code();
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    return code;
}

}  // namespace qv::shell
