// The floor the hub is measured against: the smallest program of the same stack, one wxWebView window
// (WebKitGTK, default settings) showing a small static page. It prints "drawn <ms>" on standard output
// once the page has finished loading (for a page this small that is when it is first painted), the
// milliseconds counted from the process's start, and then waits to be ended.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include <chrono>
#include <cstdio>

namespace {

const auto kStarted = std::chrono::steady_clock::now();

constexpr const char* kPage = R"(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Mínimo</title>
<style>body { font: 16px sans-serif; margin: 2rem; background: #0f172a; color: #e2e8f0; }</style></head>
<body><h1>Página mínima</h1><p>Un párrafo de texto.</p></body></html>)";

class FloorApp final : public wxApp {
  public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Mínimo", wxDefaultPosition, wxSize(1000, 700));
        wxWebView* view = wxWebView::New(frame, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition,
                                         wxDefaultSize, wxWebViewBackendWebKit);
        if (view == nullptr) return false;
        view->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent& event) {
            if (!event.GetURL().StartsWith("https://floor.invalid/")) return;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - kStarted);
            std::printf("drawn %lld\n", static_cast<long long>(ms.count()));
            std::fflush(stdout);
        });
        view->SetPage(kPage, "https://floor.invalid/");
        frame->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(FloorApp);
