// One connection to the X server over xcb, for the parts of the hub that ask it things. xcb rather than
// Xlib: a server that goes away is an error state of this connection, where Xlib's I/O error handling is
// process-wide and ends the process.
//
// The X server serves a fixed number of clients for the whole desktop, so each part keeps one connection
// for as long as it lives (KeptXcbLink) and never opens one per question.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/result.hpp"

namespace qv::platform {

// A reply of xcb's, freed with it.
template <class T>
struct XcbReply {
    T* reply = nullptr;
    ~XcbReply() { std::free(reply); }
    XcbReply(T* r) : reply(r) {}  // NOLINT: built from the *_reply call's result
    XcbReply(const XcbReply&) = delete;
    XcbReply& operator=(const XcbReply&) = delete;
    T* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Held while any X connection of ours is opened, xcb's or Xlib's. Each opening looks up the authority
// file through libXau, which writes that file's name into a static buffer of its own on every call: two
// threads opening connections at once write it together while one of them reads it.
std::mutex& x_opening_mutex();

class XcbLink {
  public:
    // Fails when the display cannot be reached or names a screen it does not have.
    static Result<std::unique_ptr<XcbLink>> open(const std::string& display);
    ~XcbLink();
    XcbLink(const XcbLink&) = delete;
    XcbLink& operator=(const XcbLink&) = delete;

    xcb_connection_t* get() const { return link_; }
    const xcb_setup_t* setup() const { return xcb_get_setup(link_); }
    // The display's screen (":0.1" names the second), and its root window.
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool broken() const { return xcb_connection_has_error(link_) != 0; }

    // The atom of that name, asked once per connection; XCB_NONE when the server does not answer.
    xcb_atom_t atom(std::string_view name);

    // Events that reach every client whatever it asked for (the keymap notices each key binding sends)
    // wait in the connection until read: a part that only asks questions drops them after each use. A
    // part that listens sees each one first.
    void drop_events(const std::function<void(XcbLink&, const xcb_generic_event_t&)>& look = {});

  private:
    XcbLink(xcb_connection_t* link, const xcb_screen_t* screen) : link_(link), screen_(screen) {}

    xcb_connection_t* link_;
    const xcb_screen_t* screen_;  // inside the connection's setup
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// What a part that also listens to the server adds to its connection. Both run with the connection held.
struct XcbListener {
    // On each new connection, before its first question: ask for the events the part wants.
    std::function<void(XcbLink&)> on_open;
    // Each event that arrives, before it is dropped.
    std::function<void(XcbLink&, const xcb_generic_event_t&)> on_event;
};

// A part's one connection: opened on first use, kept, and opened anew only after it broke (a restarted
// server, a later log-in). Calls from several threads take turns on it.
class KeptXcbLink {
  public:
    // `display` is an X display name (":0"); empty when DISPLAY is not set, and every call then fails.
    explicit KeptXcbLink(std::string display, XcbListener listener = {})
        : display_(std::move(display)), listener_(std::move(listener)) {}

    const std::string& display() const { return display_; }

    // Runs `ask` on the connection. When the connection breaks during the call and was kept from before,
    // the server may have restarted since: the call is made once more on a new connection. A broken
    // connection is never kept; its failure is `ask`'s own, else the lost-connection text.
    template <class Ask>
    auto run(Ask&& ask) -> decltype(ask(std::declval<XcbLink&>())) {
        using Answer = decltype(ask(std::declval<XcbLink&>()));
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool fresh = !link_;
            if (fresh) {
                auto opened = XcbLink::open(display_);
                if (!opened) return opened.failure();
                link_ = std::move(*opened);
                if (listener_.on_open) listener_.on_open(*link_);
            }
            auto answer = ask(*link_);
            link_->drop_events(listener_.on_event);
            if (!link_->broken()) return answer;
            link_.reset();
            if (fresh) return answer.ok() ? Answer(lost()) : answer;
        }
        return lost();
    }

  private:
    Failure lost() const;

    std::string display_;
    XcbListener listener_;
    std::mutex mutex_;
    std::unique_ptr<XcbLink> link_;
};

}  // namespace qv::platform
