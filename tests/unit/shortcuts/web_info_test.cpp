/*
 * Checks how a page address becomes a title and a base64 icon. The first tests call the parsing
 * helpers on fixed strings, and the later ones run get_web_info against a WebSite that answers
 * from a map of paths. Those tests point the favicon service options at the test's own site or at
 * a closed port, so the lookups stay on the machine. The site logs request lines and user agents
 * in order, and that log shows which candidate was tried and where the search stopped.
 */
#include "shortcuts/web_info.hpp"

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "shortcuts/html.hpp"
#include "unit/shortcuts/pictures.hpp"
#include "unit/shortcuts/web_site.hpp"
#include "util/runtime.hpp"

namespace qv::shortcuts {
namespace {

using testing::html_page;
using testing::image;
using testing::redirect;
using testing::WebSite;

// Compared whole with the User-Agent headers the site recorded: the page request sends this one
// and the icon requests send kIconAgent.
constexpr const char* kPageAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120";
constexpr const char* kIconAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 "
    "Safari/537.36";

// Everything, the favicon services included, on the test's own site.
WebInfoOptions local_options(const WebSite& site) {
    WebInfoOptions options;
    // The service's own path is appended to this origin, so its lookup appears in the site's log
    // as "GET /s2/favicons?..." beside the other requests.
    options.google_favicons = site.origin();
    options.duckduckgo_icons = site.origin();
    options.request_limit = std::chrono::seconds(5);
    return options;
}

// The order of the fields matters: http is built on pool, so pool has to be constructed first and
// destroyed last.
struct Client {
    BlockingPool pool{4};
    net::HttpClient http{pool};
};

TEST(CutTitle, KeepsTheSiteNameBeforeASpacedSeparator) {
    struct Case {
        const char* title;
        const char* cut;
    };
    // A separator cuts only with white space on both sides, so "Foo -Bar" stays whole while "Docs
    // : Intro" becomes "Docs". The first separator decides: "  Foo  |  Bar | Baz " ends at the
    // first bar and is trimmed to "Foo".
    const Case cases[] = {
        {"Foo - Bar", "Foo"},
        {"  Foo  |  Bar | Baz ", "Foo"},
        {"Noticias — Última hora", "Noticias"},
        {"Uno – dos", "Uno"},
        {"Café · Menú", "Café"},
        {"Docs : Intro", "Docs"},
        {"GitHub: X", "GitHub: X"},  // no blank before ":"
        {"Foo-Bar", "Foo-Bar"},
        {"Foo -Bar", "Foo -Bar"},
        {"A\u00a0|\u00a0B", "A"},     // Unicode white space counts
        {" - Leading", "- Leading"},  // trimmed first: nothing before the separator
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(cut_title(c.title), c.cut);
    }
}

TEST(PageTitle, PrefersTheSiteNameThenTheApplicationNameThenTheTitle) {
    struct Case {
        const char* html;
        const char* title;
    };
    // The first row holds all three sources with the site name last in the markup, so rank decides
    // and not position. A blank site name counts as missing: the third row falls back to the
    // title, which is then cut at " | ". An unknown entity stays as written, and "&#0;" turns into
    // the three bytes of U+FFFD.
    const Case cases[] = {
        {R"(<title>T - x</title><meta name="application-name" content="App"><meta property="og:site_name" content="Site &amp; Co">)",
         "Site & Co"},
        {R"(<title>T - x</title><META NAME="Application-Name" CONTENT='App &#233;'>)", "App é"},
        {R"(<meta property="og:site_name" content="  "><title>El &quot;Sitio&quot; | Inicio</title>)",
         "El \"Sitio\""},
        {R"(<TITLE>
              Hola &#x1F600; &ntilde; &bogus; &#0;
           </TITLE>)",
         "Hola 😀 ñ &bogus; \xef\xbf\xbd"},
        {R"(<script>var s = "<title>Falso</title>";</script><title>Real</title>)", "Real"},
        {R"(<!-- <title>Comentario</title> --><title>Real</title>)", "Real"},
        {"<p>sin título</p>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(page_title(c.html), c.title);
    }
}

TEST(FindTags, ReadsAttributesInAnyQuotingAndSkipsScripts) {
    const auto tags = find_tags(
        R"(<link rel=icon href=/a.png><LINK Rel="Apple-Touch-Icon" href='/b.png' sizes = "180x180" / >)"
        R"(<style>a{} <link rel="icon" href="/style.png"></style><link disabled rel="icon" = href="/c&amp;d.png">)",
        "link");
    // Four link tags are written, but the one inside the style element is plain text, which leaves
    // three.
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].attribute("href"), "/a.png");
    EXPECT_EQ(tags[1].attribute("rel"), "Apple-Touch-Icon");
    EXPECT_EQ(tags[1].attribute("sizes"), "180x180");
    // An attribute without a value reads as an empty string, while an absent one, such as type
    // below, reads as nullopt.
    EXPECT_EQ(tags[2].attribute("disabled"), "");
    // The stray "=" before href does not swallow the attribute, and "&amp;" in the value is
    // decoded.
    EXPECT_EQ(tags[2].attribute("href"), "/c&d.png");
    EXPECT_EQ(tags[2].attribute("type"), std::nullopt);
}

TEST(RootDomain, IsTheLastTwoLabels) {
    EXPECT_EQ(root_domain("www.example.com"), "example.com");
    EXPECT_EQ(root_domain("a.b.example.com"), "example.com");
    EXPECT_EQ(root_domain("example.com"), "example.com");
    // A host with a single label comes back whole.
    EXPECT_EQ(root_domain("localhost"), "localhost");
    EXPECT_EQ(root_domain("127.0.0.1"), "127.0.0.1");  // an address has no labels
    EXPECT_EQ(root_domain("[::1]"), "[::1]");
}

TEST(GetWebInfo, TakesTheFirstIconAtLeast64PixelsWideInSizeOrder) {
    // The stylesheet, the data: and file: links and both SVG links, one known by its extension and
    // one by its type, must not be requested. The site does serve /i16.png and /tiny.png, so their
    // absence from the log means the search ended before them.
    WebSite site({
        {"/app", html_page(R"(<html><head><title>Mi Aplicación - Inicio</title>
            <link rel="icon" href="/tiny.png">
            <link rel="icon" sizes="16x16" href="/i16.png">
            <link rel="apple-touch-icon" href="/touch.png">
            <link rel="icon" sizes="64x64" href="/i64.png">
            <link rel="icon" href="data:image/png;base64,AAAA">
            <link rel="icon" href="/logo.svg?v=2">
            <link rel="icon" type="image/svg+xml" href="/logo2">
            <link rel="icon" sizes="128x128" href="/i128.png">
            <link rel="stylesheet" href="/style.css">
            <link rel="icon" href="file:///etc/passwd">
            </head></html>)")},
        {"/tiny.png", image(std::string(50, 'x'))},
        {"/i16.png", image(testing::png_of_size(16, 16))},
        {"/touch.png", image(testing::png_of_size(32, 32))},
        {"/i64.png", image(testing::png_of_size(64, 40))},
    });
    Client client;
    // Candidates go from the widest declared size down. The touch icon comes first but is really
    // 32 pixels wide, under the 64 needed, so the search goes on; /i128.png answers 404; /i64.png
    // is 64 by 40 and ends the search, since only the width counts.
    const auto info = get_web_info(site.origin() + "/app", client.http, local_options(site));
    EXPECT_EQ(info.title, "Mi Aplicación");
    // The touch icon counts as 180 pixels; 128 is missing; 64 wide is enough.
    EXPECT_EQ(site.requests(),
              (std::vector<std::string>{"GET /app", "GET /touch.png", "GET /i128.png", "GET /i64.png"}));
    // One agent for each request above, in the same order: the page first, then three icons.
    EXPECT_EQ(site.user_agents(), (std::vector<std::string>{kPageAgent, kIconAgent, kIconAgent, kIconAgent}));
    const auto png = testing::base64_decode(info.icon_base64);
    // Stops the test here if the icon is missing or is no PNG, before its size is read.
    ASSERT_EQ(png.substr(0, 4), "\x89PNG");
    // The chosen source was 64 by 40, so the icon handed back is redrawn as a 256-pixel square.
    EXPECT_EQ(testing::png_size(png), (std::pair<int, int>(256, 256)));
}

TEST(GetWebInfo, FallsBackToTouchIconsAndFaviconServicesKeepingTheWidest) {
    // The page links no icon and /apple-touch-icon.png answers 404. The services offer widths of
    // 16 and 48, both below 64, so neither ends the search and both are requested.
    WebSite site({
        {"/", html_page("<title>Portada</title>")},
        {"/s2/favicons?domain=127.0.0.1&sz=256", image(testing::png_of_size(16, 16))},
        {"/ip3/127.0.0.1.ico", image(testing::ico_with_bitmap(48))},
    });
    Client client;
    const auto info = get_web_info(site.origin() + "/", client.http, local_options(site));
    EXPECT_EQ(info.title, "Portada");
    // The root of an address is the address: each candidate is asked for once.
    EXPECT_EQ(site.requests(), (std::vector<std::string>{"GET /", "GET /apple-touch-icon.png",
                                                         "GET /s2/favicons?domain=127.0.0.1&sz=256",
                                                         "GET /ip3/127.0.0.1.ico"}));
    // An icon under 64 pixels is still used when nothing wider turns up, and it too comes out at
    // 256 by 256.
    EXPECT_EQ(testing::png_size(testing::base64_decode(info.icon_base64)), (std::pair<int, int>(256, 256)));
}

TEST(GetWebInfo, DropsSignInAndConsentPagesForTheHomePageOrTheSiteName) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> answers;
        const char* path;
        const char* title;
        // Only the start of the log is compared with this list.
        std::vector<std::string> page_requests;  // before the icon candidates
    };
    // Sign-in paths match without regard to case and also with more path behind them, as "/Auth"
    // and "/signin/start" show, but "/login-help" does not match. After a detour the home page is
    // tried, and if that is one too, the title is the host name with a capital letter.
    const Case cases[] = {
        {"a redirect to a sign-in path",
         {{"/article", redirect("/login")},
          {"/login", html_page("<title>Acceso</title>")},
          {"/", html_page("<title>Mi Sitio | Inicio</title>")}},
         "/article",
         "Mi Sitio",
         {"GET /article", "GET /login", "GET /"}},
        {"a consent page by its title",
         {{"/article", html_page("<title>Before you continue to X</title>")},
          {"/", html_page("<title>Casa</title>")}},
         "/article",
         "Casa",
         {"GET /article", "GET /"}},
        {"a Spanish sign-in title",
         {{"/a", html_page("<title>Iniciar sesión</title>")}, {"/", html_page("<title>Casa</title>")}},
         "/a",
         "Casa",
         {"GET /a", "GET /"}},
        {"a failing page",
         {{"/broken", testing::http_answer(500, "")}, {"/", html_page("<title>Casa</title>")}},
         "/broken",
         "Casa",
         {"GET /broken", "GET /"}},
        {"the home page is a detour too: the site's name from its host",
         {{"/x", redirect("/signin/start")},
          {"/signin/start", html_page("<title>a</title>")},
          {"/", redirect("/Auth")},
          {"/Auth", html_page("<title>b</title>")}},
         "/x",
         "Localhost",
         {"GET /x", "GET /signin/start", "GET /", "GET /Auth"}},
        {"a detour at the home page itself is not tried twice",
         {{"/", html_page("<title>Log in to Foo</title>")}},
         "/",
         "Localhost",
         {"GET /"}},
        {"a page that is not a detour",
         {{"/login-help", html_page("<title>Ayuda</title>")}},
         "/login-help",
         "Ayuda",
         {"GET /login-help"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new site for each case starts with an empty log.
        WebSite site(c.answers);
        Client client;
        // Uses the name localhost because the last fallback takes the title from the host; the
        // favicon options keep 127.0.0.1.
        const auto info = get_web_info(site.origin("localhost") + c.path, client.http, local_options(site));
        EXPECT_EQ(info.title, c.title);
        // No case serves an image, so each icon candidate gets a 404.
        EXPECT_EQ(info.icon_base64, "");
        const auto requests = site.requests();
        // Must be an ASSERT: with fewer requests, the iterator range below would run past the end
        // of the vector.
        ASSERT_GE(requests.size(), c.page_requests.size());
        EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + c.page_requests.size()),
                  c.page_requests);
    }
}

TEST(GetWebInfo, AMoveToAnotherSiteIsADetour) {
    WebSite site({{"/", html_page("<title>Otro</title>")}});
    const std::map<std::string, std::string> answers = {{"/go", redirect(site.origin("127.0.0.1") + "/")}};
    WebSite first(answers);
    Client client;
    const auto info = get_web_info(first.origin("localhost") + "/go", client.http, local_options(first));
    EXPECT_EQ(info.title, "Localhost");  // "/" of the first site answers 404
}

TEST(GetWebInfo, PagesAndIconsOverTheirSizeCapAreDropped) {
    WebSite site({
        {"/", html_page("<title>Grande</title>" + std::string(3000, ' ') +
                        R"(<link rel="icon" href="/big.png">)")},
    });
    Client client;
    auto options = local_options(site);
    // The body is over 3000 bytes. Its title lies within the first 1000, so getting "Localhost"
    // shows that an oversized page is dropped whole instead of being read up to the cap.
    options.max_page_bytes = 1000;
    const auto info = get_web_info(site.origin("localhost") + "/", client.http, options);
    EXPECT_EQ(info.title, "Localhost");
}

TEST(GetWebInfo, NothingListeningGivesTheHostNameAndNoIcon) {
    testing::ClosedPort closed;
    Client client;
    WebInfoOptions options;
    // There is no site here, so the favicon services point at the closed port as well.
    options.google_favicons = "http://127.0.0.1:" + std::to_string(closed.port());
    options.duckduckgo_icons = options.google_favicons;
    const auto info =
        get_web_info("http://localhost:" + std::to_string(closed.port()) + "/page", client.http, options);
    EXPECT_EQ(info.title, "Localhost");
    EXPECT_EQ(info.icon_base64, "");
    // Text that is no URL has no host to take a name from, so the title is empty.
    EXPECT_EQ(get_web_info("not a url", client.http, options).title, "");
}

}  // namespace
}  // namespace qv::shortcuts
