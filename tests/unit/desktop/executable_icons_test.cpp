#include "desktop/executable_icons.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/icon_files.hpp"
#include "support/os_helpers.hpp"
#include "util/base64.hpp"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Only the signature makes a PNG here; the rest names the file so a test can tell which one was taken.
std::string fake_png(const std::string& marker) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + marker;
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, text);
}

void put_program(const fs::path& path) {
    put(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
}

class ExecutableIcons : public ::testing::Test {
  protected:
    void SetUp() override {
        search.data_dirs = {home / "share", system / "share"};
        search.home_icons = home / ".icons";
        search.path = (root.path() / "bin").string();
        const auto apps = system / "share" / "applications";
        const auto hicolor = system / "share" / "icons" / "hicolor";

        put(apps / "tool.desktop",
            "[Desktop Entry]\nType=Application\nExec=/elsewhere/mytool --flag %U\nIcon=toolicon\n");
        put(hicolor / "48x48" / "apps" / "toolicon.png", fake_png("tool-48"));
        put(hicolor / "256x256" / "apps" / "toolicon.png", fake_png("tool-256"));

        put(apps / "sub" / "try.desktop", "[Desktop Entry]\nExec=wrapper\nTryExec=realprog\nIcon=try.png\n");
        put(system / "share" / "pixmaps" / "try.png", fake_png("try-pixmap"));

        put(apps / "chromium.desktop",
            "[Desktop Entry]\nExec=launch-it %U\nStartupWMClass=Chromium\nIcon=chromium\n");
        put(hicolor / "128x128" / "apps" / "chromium.png", fake_png("chromium-128"));

        put(apps / "env.desktop", "[Desktop Entry]\nExec=env FOO=1 BAR=2 envprog %u\nIcon=envicon\n");
        put(home / ".icons" / "hicolor" / "64x64" / "apps" / "envicon.png", fake_png("env-home"));

        // Started through a link on the search path under another name.
        put_program(root.path() / "bin" / "realbin");
        fs::create_symlink(root.path() / "bin" / "realbin", root.path() / "bin" / "linkname");
        put(apps / "linked.desktop",
            "[Desktop Entry]\nExec=linkname\nIcon=" + (root.path() / "abs.png").string() + "\n");
        put(root.path() / "abs.png", fake_png("absolute"));

        put(apps / "hidden.desktop", "[Desktop Entry]\nExec=hiddenprog\nHidden=true\nIcon=toolicon\n");
        put(apps / "svg.desktop", "[Desktop Entry]\nExec=svgprog\nIcon=svgicon\n");
        put(hicolor / "scalable" / "apps" / "svgicon.svg", "<svg/>");
        put(system / "share" / "pixmaps" / "svgprog.png", fake_png("svgprog-by-name"));

        put(apps / "link.desktop", "[Desktop Entry]\nType=Link\nExec=linktype\nIcon=toolicon\n");
        put(apps / "escape.desktop", "[Desktop Entry]\nExec=escaper\nIcon=../../../abs\n");

        // The user's own entry wins over the system's for the same program.
        put(home / "share" / "applications" / "mine.desktop", "[Desktop Entry]\nExec=mytool\nIcon=mine\n");
        put(home / "share" / "icons" / "hicolor" / "16x16" / "apps" / "mine.png", fake_png("mine-16"));
        put(apps / "notpng.desktop", "[Desktop Entry]\nExec=notpng\nIcon=notpng\n");
        put(hicolor / "48x48" / "apps" / "notpng.png", "GIF89a not a png");
    }

    TempDir root;
    fs::path home = root.path() / "home";
    fs::path system = root.path() / "usr";
    IconSearch search;
};

TEST_F(ExecutableIcons, FindsTheIconOfTheDesktopEntryThatRunsTheExecutable) {
    struct Case {
        std::string exe;
        std::optional<std::string> icon;  // the marker of the file found
    };
    const Case cases[] = {
        {"/usr/lib/mytool/mytool", "mine-16"},       // the user's entry first, whatever the size
        {"/opt/x/realprog", "try-pixmap"},           // TryExec names the program; ".png" in Icon ignored
        {"/opt/chromium/chromium", "chromium-128"},  // the window class, letter case ignored
        {"/usr/bin/envprog", "env-home"},            // past "env" and its assignments
        {(root.path() / "bin" / "realbin").string(), "absolute"},  // the link on the path is this file
        {"/usr/bin/hiddenprog", std::nullopt},                     // hidden entries do not count
        {"/usr/bin/svgprog", "svgprog-by-name"},  // no PNG for the entry's icon: the executable's name
        {"/usr/bin/linktype", std::nullopt},      // not an application entry
        {"/usr/bin/escaper", std::nullopt},       // an icon name cannot be a path
        {"/usr/bin/notpng", std::nullopt},        // not a PNG file
        {"/usr/bin/unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        const auto png = executable_icon_png(c.exe, search);
        EXPECT_EQ(png, c.icon ? std::optional<std::string>(fake_png(*c.icon)) : std::nullopt);
    }
}

TEST_F(ExecutableIcons, ThemeIconsPreferTheLargestSize) {
    EXPECT_EQ(theme_icon_png("toolicon", search), fake_png("tool-256"));
    EXPECT_EQ(theme_icon_png("toolicon.png", search), fake_png("tool-256"));
    EXPECT_EQ(theme_icon_png((root.path() / "abs.png").string(), search), fake_png("absolute"));
    EXPECT_EQ(theme_icon_png("", search), std::nullopt);
    EXPECT_EQ(theme_icon_png("..", search), std::nullopt);
    EXPECT_EQ(theme_icon_png("hicolor/256x256/apps/toolicon", search), std::nullopt);
}

TEST(IconFiles, Base64AndTheDataUrl) {
    struct Case {
        std::string bytes;
        const char* base64;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\xfe", 3), "AP/+"}};
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.base64);
    EXPECT_EQ(png_data_url("foo"), "data:image/png;base64,Zm9v");
}

TEST(IconFiles, ReadsOnlySmallRegularFiles) {
    TempDir dir;
    test_support::write_file(dir.path() / "small", "abc");
    test_support::write_file(dir.path() / "large", std::string(kMaxIconFileBytes + 1, 'x'));
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(read_small_file(dir.path() / "small"), "abc");
    EXPECT_EQ(read_small_file(dir.path() / "small", 2), std::nullopt);
    EXPECT_EQ(read_small_file(dir.path() / "large"), std::nullopt);
    EXPECT_EQ(read_small_file(dir.path() / "folder"), std::nullopt);
    EXPECT_EQ(read_small_file(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(read_png_file(dir.path() / "small"), std::nullopt);  // not a PNG
}

}  // namespace
}  // namespace qv::desktop
