/*
 * Drives ShellOperations::dispatch as a page would, with a window label, a page address, a command
 * and JSON arguments. The Operations fixture plugs in a fake launcher, fake shortcuts and scripted
 * dialogs that record their calls, so a test can check the reply as well as what was really done.
 * State carries over between calls on one fixture: a path picked in a dialog opens it to later
 * file calls, and a shortcut stays registered until it is released. The order of calls inside a
 * test therefore matters.
 */
#include "shell/shell_operations.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/fake/global_hotkeys.hpp"
#include "platform/fake/process_launcher.hpp"
#include "unit/shell/temp_dir.hpp"

namespace qv::shell {
namespace {

using testing::TempDir;

// Permission depends on label and address together, which is why they travel as a pair.
const CallOrigin kMain{"main", "quorvane://localhost/dashboard.html"};
const CallOrigin kTray{"tray-menu", "quorvane://localhost/tray-menu.html"};

struct Answer {
    // Stays false if the reply is never used, which tells a call left unanswered from one that
    // failed.
    bool answered = false;
    bool ok = false;
    std::string text;
};

// The operations with fake launcher and shortcuts, dialogs that answer what the test says, and every
// call answered where it is made.
struct Operations {
    platform::FakeProcessLauncher launcher;
    platform::FakeGlobalHotkeys hotkeys;
    std::vector<std::string> open_answer;
    // No value stands for a cancelled dialog, which the page sees as null.
    std::optional<std::string> save_answer;
    // One line for each dialog shown, in order, starting with its kind.
    std::vector<std::string> dialogs;
    // Declared last because its initialiser calls deps(), which takes the addresses of the fakes
    // above. It is also destroyed first, while they still exist.
    ShellOperations operations{deps()};

    // The pointers and the captured this tie the result to this very object, so a fixture must not
    // be copied or moved. The answers are read when a dialog is shown, so a test can change them
    // between calls.
    ShellOperationDeps deps() {
        ShellOperationDeps d;
        d.launcher = &launcher;
        d.hotkeys = &hotkeys;
        d.message_dialog = [this](const CallOrigin&, const std::string& title, const std::string& message,
                                  MessageKind) { dialogs.push_back("message " + title + ": " + message); };
        d.open_dialog = [this](const CallOrigin&, const FileDialogOptions& options) {
            dialogs.push_back("open " + options.title);
            return open_answer;
        };
        d.save_dialog = [this](const CallOrigin&, const FileDialogOptions& options) {
            dialogs.push_back("save " + options.title);
            return save_answer;
        };
        return d;
    }

    Answer call(const CallOrigin& origin, const std::string& cmd, const json& args = json::object()) {
        Answer answer;
        // The reply writes into a local variable, so it has to arrive before dispatch returns.
        Reply reply([&answer](bool ok, std::string text) { answer = {true, ok, std::move(text)}; });
        // True means the command belongs to these operations, even when the call is refused;
        // whether it worked is told by ok.
        EXPECT_TRUE(operations.dispatch(origin, cmd, args, reply));
        return answer;
    }
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShellOperations, RefusedCallsRunNothing) {
    TempDir dir;
    // Nothing exists at this path, so a file there at the end would mean that a refused write had
    // run.
    const std::string target = (dir.path() / "x.txt").string();
    struct Case {
        CallOrigin origin;
        std::string cmd;
        json args;
        std::string error;
    };
    // The right label with the wrong page, and next the right page with the wrong label: each is
    // refused on one count alone.
    const CallOrigin remote_main{"main", "https://example.com/"};
    const CallOrigin other_window{"ajustes", "quorvane://localhost/dashboard.html"};
    // Two kinds of refusal appear here. Where the operation is not granted, the answer is the ACL
    // text; the last two rows do hold the grant for opening addresses and are stopped by its
    // scope, so their text names the address instead.
    const Case cases[] = {
        {kTray,
         "fs:writeTextFile",
         {{"path", target}, {"contents", "x"}},
         "Command fs:writeTextFile not allowed by ACL"},
        {kTray, "autostart:enable", json::object(), "Command autostart:enable not allowed by ACL"},
        {kTray,
         "opener:openUrl",
         {{"url", "https://example.com"}},
         "Command opener:openUrl not allowed by ACL"},
        {remote_main,
         "event:listen",
         {{"event", "tray-menu:show"}},
         "Command event:listen not allowed by ACL"},
        {other_window, "dialog:save", json::object(), "Command dialog:save not allowed by ACL"},
        {kMain,
         "globalShortcut:registerAll",
         {{"shortcuts", {"Ctrl+K"}}},
         "Command globalShortcut:registerAll not allowed by ACL"},
        {kMain, "fs:remove", {{"path", target}}, "Command fs:remove not allowed by ACL"},
        {kMain,
         "opener:openUrl",
         {{"url", "file:///etc/passwd"}},
         "Not allowed to open url file:///etc/passwd"},
        {kMain,
         "opener:openUrl",
         {{"url", "javascript:alert(1)"}},
         "Not allowed to open url javascript:alert(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.window_label + " " + c.cmd);
        // A new fixture for each row, so the empty call lists below speak for that row alone.
        Operations ops;
        const auto answer = ops.call(c.origin, c.cmd, c.args);
        EXPECT_TRUE(answer.answered);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.error);
        EXPECT_TRUE(ops.launcher.calls().empty());
        EXPECT_TRUE(ops.hotkeys.calls().empty());
        EXPECT_TRUE(ops.dialogs.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ShellOperations, LeavesTheHubsCommandsToTheCommandTable) {
    Operations ops;
    // When dispatch returns false it must leave the reply unused, since whoever handles the
    // command next still has to answer.
    Reply reply([](bool, std::string) { ADD_FAILURE() << "answered"; });
    // The tray page gets no refusal here: a command that is not one of these operations is passed
    // on without a decision.
    EXPECT_FALSE(ops.operations.dispatch(kTray, "run_action", json::object(), reply));
    EXPECT_FALSE(ops.operations.dispatch(kMain, "get_system_volume", json::object(), reply));
}

TEST(ShellOperations, TextFilesOnlyWhereADialogOfThisRunPointed) {
    TempDir dir;
    const auto profile = dir.path() / "perfil.json";
    const auto secret = dir.path() / "secreto.txt";
    { std::ofstream(secret) << "clave"; }
    Operations ops;
    const std::string refused =
        "ruta no permitida: " + secret.string() + " (elígela antes en un diálogo de abrir o guardar)";
    // The file exists and has contents, so the refusal comes from the missing dialog choice and
    // not from the disk.
    EXPECT_EQ(ops.call(kMain, "fs:readTextFile", {{"path", secret.string()}}).text, refused);

    // The save dialog's answer may be written and read back, and nothing else.
    ops.save_answer = profile.string();
    const auto saved = ops.call(kMain, "dialog:save", {{"title", "Exportar"}});
    // Replies are JSON text, so the path comes back quoted and escaped, just as dump() writes it.
    EXPECT_EQ(saved.text, json(profile.string()).dump());
    const auto written =
        ops.call(kMain, "fs:writeTextFile", {{"path", profile.string()}, {"contents", "{\"a\":1}\n"}});
    ASSERT_TRUE(written.ok) << written.text;
    EXPECT_EQ(read_file(profile), "{\"a\":1}\n");
    EXPECT_EQ(ops.call(kMain, "fs:readTextFile", {{"path", profile.string()}}).text,
              json("{\"a\":1}\n").dump());
    // The closing newline ends the line and does not start another, so the list has one element.
    EXPECT_EQ(ops.call(kMain, "fs:readTextFileLines", {{"path", profile.string()}}).text,
              "[\"{\\\"a\\\":1}\"]");

    struct Case {
        std::string path;
        std::string why;
    };
    // The second path begins inside the temporary folder but leads back to the neighbour file. The
    // third is the chosen file's own name, yet it is refused because it is not a full path.
    const Case outside[] = {
        {secret.string(), "a neighbour of the chosen file"},
        {(dir.path() / "x" / ".." / "secreto.txt").string(), "climbing out with .."},
        {"perfil.json", "a relative path"},
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.why);
        const auto answer = ops.call(kMain, "fs:readTextFile", {{"path", c.path}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text.rfind("ruta no permitida: ", 0), 0u) << answer.text;
    }
    // Reading raw bytes is held to the same limit as reading text.
    EXPECT_EQ(ops.call(kMain, "fs:readFile", {{"path", secret.string()}}).text.rfind("ruta no permitida", 0),
              0u);

    // A cancelled dialog answers null and lets nothing in.
    ops.save_answer.reset();
    EXPECT_EQ(ops.call(kMain, "dialog:save").text, "null");
    // The second call gave no title, which leaves the bare "save " with its trailing space.
    EXPECT_EQ(ops.dialogs, (std::vector<std::string>{"save Exportar", "save "}));
}

TEST(ShellOperations, AFolderChosenToOpenLetsInWhatIsInsideIt) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "perfiles");
    {
        // Mixed line endings on purpose: the first line ends in a newline alone, the second in
        // carriage return and newline.
        std::ofstream(dir.path() / "perfiles" / "uno.json") << "1\n2\r\n";
        std::ofstream(dir.path() / "fuera.txt") << "x";
    }
    Operations ops;
    ops.open_answer = {(dir.path() / "perfiles").string()};
    // A single choice is answered as a plain string, although the dialog callback returns a list.
    EXPECT_EQ(ops.call(kMain, "dialog:open", {{"directory", true}}).text,
              json((dir.path() / "perfiles").string()).dump());
    const auto inside = (dir.path() / "perfiles" / "uno.json").string();
    // Both kinds of line ending are stripped, so no carriage return is left on the "2".
    EXPECT_EQ(ops.call(kMain, "fs:readTextFileLines", {{"path", inside}}).text, "[\"1\",\"2\"]");
    EXPECT_EQ(ops.call(kMain, "fs:exists", {{"path", inside}}).text, "true");
    // The five bytes as numbers: "1", newline, "2", carriage return, newline.
    EXPECT_EQ(ops.call(kMain, "fs:readFile", {{"path", inside}}).text, "[49,10,50,13,10]");
    const auto listing = ops.call(kMain, "fs:readDir", {{"path", (dir.path() / "perfiles").string()}});
    // The whole text is compared, so the order of the keys is part of what this expects.
    EXPECT_EQ(listing.text, R"([{"isDirectory":false,"isFile":true,"isSymlink":false,"name":"uno.json"}])");
    EXPECT_FALSE(ops.call(kMain, "fs:readTextFile", {{"path", (dir.path() / "fuera.txt").string()}}).ok);
    // "perfiles2" starts with the same letters as the chosen folder but does not lie inside it.
    EXPECT_FALSE(ops.call(kMain, "fs:readTextFile", {{"path", (dir.path() / "perfiles2" / "a").string()}}).ok);
}

TEST(ShellOperations, OpensWebAndMailAddressesThroughTheDefaultHandler) {
    Operations ops;
    // The scheme is accepted in capitals too, and the address reaches the launcher spelled as it
    // was given.
    for (const char* url : {"https://example.com/ayuda", "HTTPS://example.com/", "mailto:hola@example.com"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ops.call(kMain, "opener:openUrl", {{"url", url}}).text, "null");
    }
    // Revealing opens the folder that holds the item, so "/home/ana/perfil.json" becomes
    // "/home/ana". No dialog has to have picked the path first.
    EXPECT_EQ(ops.call(kMain, "opener:revealItemInDir", {{"path", "/home/ana/perfil.json"}}).text, "null");
    EXPECT_EQ(ops.launcher.calls(),
              (std::vector<std::string>{"open https://example.com/ayuda", "open HTTPS://example.com/",
                                        "open mailto:hola@example.com", "open /home/ana"}));
}

TEST(ShellOperations, StartAtLogInSwitchesTheAutostartEntry) {
    TempDir dir;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because the pointer from getenv may no longer hold it once setenv has
    // run; later the pointer is only compared with null.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Created after the variable is set, so the entry lands in the temporary folder and not in the
    // user's real configuration.
    Operations ops;
    const auto file = dir.path() / "autostart" / "com.quorvane.app.desktop";
    EXPECT_EQ(ops.call(kMain, "autostart:isEnabled").text, "false");
    EXPECT_EQ(ops.call(kMain, "autostart:enable").text, "null");
    EXPECT_TRUE(std::filesystem::exists(file));
    // The newline in the search makes sure the flag is the last thing on its line.
    EXPECT_NE(read_file(file).find(" --minimized\n"), std::string::npos);
    EXPECT_EQ(ops.call(kMain, "autostart:isEnabled").text, "true");
    EXPECT_EQ(ops.call(kMain, "autostart:disable").text, "null");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(ops.call(kMain, "autostart:isEnabled").text, "false");
    // The environment is shared by the whole process, so later tests would otherwise see the
    // temporary folder. A variable that was absent is removed again, since empty and unset are
    // different states.
    if (previous)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ShellOperations, GlobalShortcutsOnePerCallAndByAnySpelling) {
    Operations ops;
    // A handler is an object that wraps the channel number; the bare number 7 is rejected further
    // down.
    const json channel = {{"__quorvaneChannel", 7}};
    EXPECT_EQ(ops.call(kMain, "globalShortcut:register",
                       {{"shortcut", "CommandOrControl+Shift+K"}, {"handler", channel}})
                  .text,
              "null");
    // Shortcuts are compared by meaning: this spelling and "CommandOrControl+Shift+K" are the same
    // keys. The error below still quotes the spelling of its own call.
    EXPECT_EQ(ops.call(kMain, "globalShortcut:isRegistered", {{"shortcut", "ctrl+shift+k"}}).text, "true");
    EXPECT_EQ(ops.call(kMain, "globalShortcut:isRegistered", {{"shortcut", "Alt+K"}}).text, "false");
    EXPECT_EQ(
        ops.call(kMain, "globalShortcut:register", {{"shortcut", "Ctrl+Shift+K"}, {"handler", channel}}).text,
        "el atajo Ctrl+Shift+K ya está registrado");
    // Modifiers without a key do not make a shortcut.
    EXPECT_EQ(ops.call(kMain, "globalShortcut:register", {{"shortcut", "Ctrl+"}, {"handler", channel}}).text,
              "atajo no válido: Ctrl+");
    // The failed call must leave nothing behind, because the same shortcut is registered
    // successfully right after it.
    EXPECT_EQ(ops.call(kMain, "globalShortcut:register", {{"shortcut", "Alt+1"}, {"handler", 7}}).text,
              "invalid args `handler` for command `globalShortcut:register`: expected a channel");
    EXPECT_EQ(ops.call(kMain, "globalShortcut:register", {{"shortcut", "Alt+1"}, {"handler", channel}}).text,
              "null");
    EXPECT_EQ(ops.call(kMain, "globalShortcut:unregister", {{"shortcut", "Alt+1"}}).text, "null");
    // Releasing twice is an error here, unlike switching off an autostart entry that is already
    // gone.
    EXPECT_EQ(ops.call(kMain, "globalShortcut:unregister", {{"shortcut", "Alt+1"}}).text,
              "el atajo Alt+1 no está registrado");
    EXPECT_EQ(ops.call(kMain, "globalShortcut:unregisterAll").text, "null");
    EXPECT_EQ(ops.call(kMain, "globalShortcut:isRegistered", {{"shortcut", "Ctrl+Shift+K"}}).text, "false");
    // The fake sees one fixed spelling whatever the caller wrote. Rejected calls leave no trace,
    // and releasing everything touches only the shortcut still held, as Alt+1 had gone before.
    EXPECT_EQ(ops.hotkeys.calls(), (std::vector<std::string>{"grab Control+Shift+K", "grab Alt+1",
                                                             "release Alt+1", "release Control+Shift+K"}));
}

TEST(ShellOperations, BasicQueriesAndEventSubscription) {
    Operations ops;
    // The inner quotes belong to the answer, which is a JSON string.
    EXPECT_EQ(ops.call(kMain, "app:getVersion").text, "\"0.1.0\"");
    EXPECT_EQ(ops.call(kMain, "app:getName").text, "\"Quorvane\"");
    // Subscribing works from the tray page as well, although its other calls in these tests are
    // refused.
    EXPECT_EQ(ops.call(kTray, "event:listen", {{"event", "tray-menu:show"}}).text, "null");
    EXPECT_EQ(ops.call(kTray, "event:unlisten", {{"event", "tray-menu:show"}}).text, "null");
    EXPECT_EQ(ops.call(kMain, "dialog:message", {{"message", "Hecho"}}).text, "null");
    // The call gave no title, so the application's name is used.
    EXPECT_EQ(ops.dialogs, std::vector<std::string>{"message Quorvane: Hecho"});
}

}  // namespace
}  // namespace qv::shell
