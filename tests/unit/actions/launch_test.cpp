/*
 * Checks the actions that start programs, open targets and run scripts, using a fake launcher that
 * logs its calls and fails where told to. Most tests fill a table of Case rows and pass it to
 * run_cases, which compares the logged calls and the outcome. Three kinds of call show up in the
 * log: "spawn" starts a program without waiting, "run" waits for a tool and reads its result, and
 * "open" hands a target to the default handler. open_app tries spawn first and falls back to one
 * of the other two; open_file, open_folder and open_url go straight to "open".
 */
#include "actions/launch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"

namespace qv::actions {
namespace {

// Given to the fake as a failure text and expected back as the action's error, so a match shows
// that the text passes through unchanged.
constexpr const char* kNoFile = "No such file or directory (os error 2)";

// A tool that finished with the given exit code. The text in err is there to show that it stays
// out of the action's error, which names only the command and its exit status.
platform::RunOutput exited(int code) {
    platform::RunOutput output;
    output.exit_code = code;
    output.err = "gio: no se pudo";
    return output;
}

// A tool that had not finished when the wait ended. For a desktop entry this counts as success,
// because the program may well be starting.
platform::RunOutput still_running() {
    platform::RunOutput output;
    output.timed_out = true;
    return output;
}

// One action run and what is expected of it. Designated initialisers must follow the order of
// declaration, so moving a field breaks the tables below. The character pointers are not owned:
// text built at run time must live until run_cases returns. Leaving out runs gives the fake no
// prepared results, and a waited-for tool then succeeds.
struct Case {
    const char* type;
    const char* data;
    std::map<std::string, std::string> start_failures;  // program → start failure text
    std::map<std::string, std::string> open_failures;   // target → opener failure text
    std::vector<std::string> calls;                     // exactly what reached the system, in order
    const char* error;                                  // nullptr: success
    std::vector<platform::RunOutput> runs = {};         // what waited-for tools report
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        // A new fake for each row keeps the log and the prepared failures of one row out of the
        // next.
        platform::FakePlatform fake;
        fake.launcher.start_failures = c.start_failures;
        fake.launcher.open_failures = c.open_failures;
        fake.launcher.run_outputs.assign(c.runs.begin(), c.runs.end());
        const auto outcome = run_registered_action(build_action_registry(fake), c.type, json::parse(c.data));
        // Checked ahead of the outcome and without stopping, so a wrong call list is reported even
        // when the fatal check below ends the function.
        EXPECT_EQ(fake.calls(), c.calls);
        if (c.error) {
            // A fatal check returns from run_cases, which is why the function must return void;
            // the rows after it are then not run.
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.error);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        }
    }
}

TEST(OpenApp, StartsTheProgramWithItsSplitArguments) {
    // Arguments that are not a string are treated as absent and not as an error, so 5 and
    // ["a","b"] both start the program bare. In the log, a word with a blank or a quote is itself
    // quoted and escaped, which is how one argument "a b" can be told from two arguments a and b.
    run_cases({
        {.type = "open_app",
         .data = R"({"target":"notepad","args":"  a.txt   b.txt  "})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn notepad a.txt b.txt"},
         .error = nullptr},
        {.type = "open_app",
         .data = R"({"target":"/usr/bin/gedit"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn /usr/bin/gedit"},
         .error = nullptr},
        {.type = "open_app",
         .data = R"({"target":"notepad","args":""})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn notepad"},
         .error = nullptr},
        {.type = "open_app",
         .data = R"({"target":"notepad","args":5})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn notepad"},
         .error = nullptr},  // not a string
        {.type = "open_app",
         .data = R"({"target":"notepad","args":["a","b"]})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn notepad"},
         .error = nullptr},
        // Quotes are kept as written: the pieces are `"x` and `y"`.
        {.type = "open_app",
         .data = R"({"target":"vlc","args":"\"x y\" --fullscreen"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {R"(spawn vlc "\"x" "y\"" --fullscreen)"},
         .error = nullptr},
        {.type = "open_app",
         .data = "{\"target\":\"app\",\"args\":\"-a\u00A0-b\u200B-c\"}",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn app -a -b\u200B-c"},
         .error = nullptr},
        // A program path with a blank is still one program.
        {.type = "open_app",
         .data = R"({"target":"/opt/My App/run","args":"--x"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {R"(spawn "/opt/My App/run" --x)"},
         .error = nullptr},
    });
}

TEST(OpenApp, FallsBackToTheDefaultHandlerWithoutTheArguments) {
    // The fallback depends on the start having failed, not on the reason: a denied permission and
    // a missing file both lead to "open". The handler gets the target alone, so the "a b" of the
    // first row appears in the spawn call and nowhere else.
    run_cases({
        // A document, a folder or a URL cannot be started as a program.
        {.type = "open_app",
         .data = R"({"target":"/home/u/notas.txt","args":"a b"})",
         .start_failures = {{"/home/u/notas.txt", "Permission denied (os error 13)"}},
         .open_failures = {},
         .calls = {"spawn /home/u/notas.txt a b", "open /home/u/notas.txt"},
         .error = nullptr},
        {.type = "open_app",
         .data = R"({"target":"https://example.invalid/?a=1&b=2"})",
         .start_failures = {{"https://example.invalid/?a=1&b=2", kNoFile}},
         .open_failures = {},
         .calls = {"spawn https://example.invalid/?a=1&b=2", "open https://example.invalid/?a=1&b=2"},
         .error = nullptr},
        // Only the fallback's failure is reported; the start failure is discarded.
        {.type = "open_app",
         .data = R"({"target":"/nada/app","args":"x"})",
         .start_failures = {{"/nada/app", kNoFile}},
         .open_failures = {{"/nada/app",
                            "Launcher \"gio\" \"open\" \"/nada/app\" failed with exit status: 2"}},
         .calls = {"spawn /nada/app x", "open /nada/app"},
         .error = "Launcher \"gio\" \"open\" \"/nada/app\" failed with exit status: 2"},
    });
}

// When the start fails and the target ends in .desktop, the entry is passed to "gio launch" and no
// "open" call is made, since opening it could show the file's text instead of starting the
// application. This tool is waited for, so its exit status decides the outcome.
TEST(OpenApp, LaunchesADesktopEntryInsteadOfOpeningItsText) {
    const std::string entry = "/usr/share/applications/org.gnome.gedit.desktop";
    const std::string refused = "Launcher \"gio\" \"launch\" \"" + entry + "\" failed with exit status: 1";
    // The raw strings join to
    // {"target":"/usr/share/applications/org.gnome.gedit.desktop","args":"a"}. The rows hold
    // pointers into data and refused, so both must stay alive and unchanged until run_cases
    // returns.
    const std::string data = R"({"target":")" + entry + R"(","args":"a"})";
    const std::map<std::string, std::string> not_a_program = {{entry, "Exec format error (os error 8)"}};
    // Four ways the launch can end: exit code 1 gives an error naming the command and status, a
    // tool still running counts as success, a gio that cannot be started gives the system's text,
    // and otherwise it succeeds. The argument "a" is dropped here too. A name starting with a dash
    // gets "./" in front for gio, while the spawn call keeps it as stored.
    run_cases({
        {.type = "open_app",
         .data = data.c_str(),
         .start_failures = not_a_program,
         .open_failures = {},
         .calls = {"spawn " + entry + " a", "run gio launch " + entry},
         .error = nullptr},
        {.type = "open_app",
         .data = data.c_str(),
         .start_failures = not_a_program,
         .open_failures = {},
         .calls = {"spawn " + entry + " a", "run gio launch " + entry},
         .error = refused.c_str(),
         .runs = {exited(1)}},
        {.type = "open_app",
         .data = data.c_str(),
         .start_failures = not_a_program,
         .open_failures = {},
         .calls = {"spawn " + entry + " a", "run gio launch " + entry},
         .error = nullptr,
         .runs = {still_running()}},  // still handing over: reached
        {.type = "open_app",
         .data = R"({"target":"-raro.desktop"})",
         .start_failures = {{"-raro.desktop", kNoFile}},
         .open_failures = {},
         .calls = {"spawn -raro.desktop", "run gio launch ./-raro.desktop"},
         .error = nullptr},  // never read as an option
        {.type = "open_app",
         .data = data.c_str(),
         .start_failures = {{entry, kNoFile}, {"gio", kNoFile}},
         .open_failures = {},
         .calls = {"spawn " + entry + " a", "run gio launch " + entry},
         .error = kNoFile},
    });
}

TEST(OpenTarget, FileFolderAndUrlAllGoToTheDefaultHandler) {
    std::vector<Case> cases;
    // The same four rows for each type make twelve cases. No "spawn" comes first, unlike open_app,
    // so a target that happens to be a program is opened and not started.
    for (const char* type : {"open_file", "open_folder", "open_url"}) {
        cases.push_back({.type = type,
                         .data = R"({"target":"/home/u/Música"})",
                         .start_failures = {},
                         .open_failures = {},
                         .calls = {"open /home/u/Música"},
                         .error = nullptr});
        // Arguments are ignored by these types: "x" reaches no call and causes no error. The & in
        // the address stays as it is.
        cases.push_back({.type = type,
                         .data = R"({"target":"https://example.invalid/a?b=1&c=2","args":"x"})",
                         .start_failures = {},
                         .open_failures = {},
                         .calls = {"open https://example.invalid/a?b=1&c=2"},
                         .error = nullptr});
        // The opener's text becomes the action's error word for word, and nothing else is tried
        // after it.
        cases.push_back(
            {.type = type,
             .data = R"({"target":"/falta"})",
             .start_failures = {},
             .open_failures = {{"/falta", "Launcher \"gio\" \"open\" \"/falta\" failed with exit status: 2"}},
             .calls = {"open /falta"},
             .error = "Launcher \"gio\" \"open\" \"/falta\" failed with exit status: 2"});
        // A handler tool that cannot be started is reported like one that fails: by its own text,
        // after a single "open" call.
        cases.push_back({.type = type,
                         .data = R"({"target":"/x"})",
                         .start_failures = {{"gio", kNoFile}},
                         .open_failures = {{"/x", kNoFile}},
                         .calls = {"open /x"},
                         .error = kNoFile});
    }
    run_cases(cases);
}

TEST(RunScript, ChoosesTheInterpreterAndNeverWaitsForTheScript) {
    // The script is a single argument, however many commands it holds, and "--" ends the shell's
    // options, so "-ls" is taken as the command and not as a flag. Success means that the
    // interpreter started: the "exit 3" of the first row goes unseen. A shell value other than the
    // exact text "powershell", including "cmd", a number or a name with a leading blank, falls
    // back to /bin/sh without an error.
    run_cases({
        {.type = "run_script",
         .data = R"({"script":"echo hola > /tmp/x; exit 3"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {R"(spawn /bin/sh -c -- "echo hola > /tmp/x; exit 3")"},
         .error = nullptr},
        {.type = "run_script",
         .data = R"({"script":"ls","shell":"cmd"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn /bin/sh -c -- ls"},
         .error = nullptr},
        {.type = "run_script",
         .data = R"({"script":"-ls"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn /bin/sh -c -- -ls"},
         .error = nullptr},
        {.type = "run_script",
         .data = R"({"script":"Get-Date","shell":"powershell"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn pwsh -NoProfile -Command Get-Date"},
         .error = nullptr},
        // Only the exact lower-case name selects PowerShell.
        {.type = "run_script",
         .data = R"({"script":"ls","shell":"PowerShell"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn /bin/sh -c -- ls"},
         .error = nullptr},
        {.type = "run_script",
         .data = R"({"script":"ls","shell":" powershell"})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn /bin/sh -c -- ls"},
         .error = nullptr},
        {.type = "run_script",
         .data = R"({"script":"ls","shell":1})",
         .start_failures = {},
         .open_failures = {},
         .calls = {"spawn /bin/sh -c -- ls"},
         .error = nullptr},
        // A start failure is reported with the system's own text.
        {.type = "run_script",
         .data = R"({"script":"Get-Date","shell":"powershell"})",
         .start_failures = {{"pwsh", kNoFile}},
         .open_failures = {},
         .calls = {"spawn pwsh -NoProfile -Command Get-Date"},
         .error = kNoFile},
        {.type = "run_script",
         .data = R"({"script":"ls"})",
         .start_failures = {{"/bin/sh", "Permission denied (os error 13)"}},
         .open_failures = {},
         .calls = {"spawn /bin/sh -c -- ls"},
         .error = "Permission denied (os error 13)"},
    });
}

// A target full of shell syntax must reach the opener as one argument and start nothing else.
TEST(OpenTarget, ShellMetacharactersReachTheHandlerAsOneArgument) {
    // Quotes, separators, substitutions, a leading dash and a line feed: characters that would
    // change the meaning of a command line if the target were pasted into one.
    const std::string targets[] = {
        R"(https://x.invalid/" & calc & ")",
        "/tmp/a; rm -rf ~",
        "$(touch /tmp/pwned)`id`|cat%PATH%",
        "-rf",
        "a\nb",
    };
    for (const auto& target : targets) {
        for (const char* type : {"open_url", "open_file", "open_app"}) {
            SCOPED_TRACE(std::string(type) + " " + target);
            platform::FakePlatform fake;
            // Matters for open_app alone: with its start refused it goes on to the handler, so the
            // three types can share the check on the last call. Without this line open_app would
            // stop after a successful spawn.
            fake.launcher.start_failures[target] = kNoFile;
            // Built as a value and not as JSON text, so the quotes and the line feed in the
            // targets need no escaping.
            json data = {{"target", target}};
            const auto outcome = run_registered_action(build_action_registry(fake), type, data);
            EXPECT_TRUE(outcome.ok());
            const auto calls = fake.calls();
            ASSERT_FALSE(calls.empty());
            // call_words gives the log form of a call whose argument list is this one target. A
            // target split into several words would be logged differently and fail the comparison.
            EXPECT_EQ(calls.back(), platform::call_words("open", {target}));
            // Also rules out "run" calls, so no waited-for tool is involved in any of the
            // combinations.
            for (const auto& call : calls)
                EXPECT_TRUE(call.starts_with("open ") || call.starts_with("spawn "));
            // The conversion to std::string makes this compare the text; comparing two character
            // pointers would compare addresses.
            if (std::string(type) == "open_app") {
                EXPECT_EQ(calls.front(), platform::call_words("spawn", {target}));
            } else {
                EXPECT_EQ(calls.size(), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace qv::actions
