#include "actions/launch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"

namespace qv::actions {
namespace {

constexpr const char* kNoFile = "No such file or directory (os error 2)";

platform::RunOutput exited(int code) {
    platform::RunOutput output;
    output.exit_code = code;
    output.err = "gio: no se pudo";
    return output;
}

platform::RunOutput still_running() {
    platform::RunOutput output;
    output.timed_out = true;
    return output;
}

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
        platform::FakePlatform fake;
        fake.launcher.start_failures = c.start_failures;
        fake.launcher.open_failures = c.open_failures;
        fake.launcher.run_outputs.assign(c.runs.begin(), c.runs.end());
        const auto outcome = run_registered_action(build_action_registry(fake), c.type, json::parse(c.data));
        EXPECT_EQ(fake.calls(), c.calls);
        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.error);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        }
    }
}

TEST(OpenApp, StartsTheProgramWithItsSplitArguments) {
    run_cases({
        {"open_app",
         R"({"target":"notepad","args":"  a.txt   b.txt  "})",
         {},
         {},
         {"spawn notepad a.txt b.txt"},
         nullptr},
        {"open_app", R"({"target":"/usr/bin/gedit"})", {}, {}, {"spawn /usr/bin/gedit"}, nullptr},
        {"open_app", R"({"target":"notepad","args":""})", {}, {}, {"spawn notepad"}, nullptr},
        {"open_app", R"({"target":"notepad","args":5})", {}, {}, {"spawn notepad"}, nullptr},  // not a string
        {"open_app", R"({"target":"notepad","args":["a","b"]})", {}, {}, {"spawn notepad"}, nullptr},
        // Quotes are kept as written: the pieces are `"x` and `y"`.
        {"open_app",
         R"({"target":"vlc","args":"\"x y\" --fullscreen"})",
         {},
         {},
         {R"(spawn vlc "\"x" "y\"" --fullscreen)"},
         nullptr},
        {"open_app",
         "{\"target\":\"app\",\"args\":\"-a\u00A0-b\u200B-c\"}",
         {},
         {},
         {"spawn app -a -b\u200B-c"},
         nullptr},
        // A program path with a blank is still one program.
        {"open_app",
         R"({"target":"/opt/My App/run","args":"--x"})",
         {},
         {},
         {R"(spawn "/opt/My App/run" --x)"},
         nullptr},
    });
}

TEST(OpenApp, FallsBackToTheDefaultHandlerWithoutTheArguments) {
    run_cases({
        // A document, a folder or a URL cannot be started as a program.
        {"open_app",
         R"({"target":"/home/u/notas.txt","args":"a b"})",
         {{"/home/u/notas.txt", "Permission denied (os error 13)"}},
         {},
         {"spawn /home/u/notas.txt a b", "open /home/u/notas.txt"},
         nullptr},
        {"open_app",
         R"({"target":"https://example.invalid/?a=1&b=2"})",
         {{"https://example.invalid/?a=1&b=2", kNoFile}},
         {},
         {"spawn https://example.invalid/?a=1&b=2", "open https://example.invalid/?a=1&b=2"},
         nullptr},
        // Only the fallback's failure is reported; the start failure is discarded.
        {"open_app",
         R"({"target":"/nada/app","args":"x"})",
         {{"/nada/app", kNoFile}},
         {{"/nada/app", "Launcher \"gio\" \"open\" \"/nada/app\" failed with exit status: 2"}},
         {"spawn /nada/app x", "open /nada/app"},
         "Launcher \"gio\" \"open\" \"/nada/app\" failed with exit status: 2"},
    });
}

TEST(OpenApp, LaunchesADesktopEntryInsteadOfOpeningItsText) {
    const std::string entry = "/usr/share/applications/org.gnome.gedit.desktop";
    const std::string refused = "Launcher \"gio\" \"launch\" \"" + entry + "\" failed with exit status: 1";
    const std::string data = R"({"target":")" + entry + R"(","args":"a"})";
    const std::map<std::string, std::string> not_a_program = {{entry, "Exec format error (os error 8)"}};
    run_cases({
        {"open_app",
         data.c_str(),
         not_a_program,
         {},
         {"spawn " + entry + " a", "run gio launch " + entry},
         nullptr},
        {"open_app",
         data.c_str(),
         not_a_program,
         {},
         {"spawn " + entry + " a", "run gio launch " + entry},
         refused.c_str(),
         {exited(1)}},
        {"open_app",
         data.c_str(),
         not_a_program,
         {},
         {"spawn " + entry + " a", "run gio launch " + entry},
         nullptr,
         {still_running()}},  // still handing over: reached
        {"open_app",
         R"({"target":"-raro.desktop"})",
         {{"-raro.desktop", kNoFile}},
         {},
         {"spawn -raro.desktop", "run gio launch ./-raro.desktop"},
         nullptr},  // never read as an option
        {"open_app",
         data.c_str(),
         {{entry, kNoFile}, {"gio", kNoFile}},
         {},
         {"spawn " + entry + " a", "run gio launch " + entry},
         kNoFile},
    });
}

TEST(OpenTarget, FileFolderAndUrlAllGoToTheDefaultHandler) {
    std::vector<Case> cases;
    for (const char* type : {"open_file", "open_folder", "open_url"}) {
        cases.push_back({type, R"({"target":"/home/u/Música"})", {}, {}, {"open /home/u/Música"}, nullptr});
        cases.push_back({type,
                         R"({"target":"https://example.invalid/a?b=1&c=2","args":"x"})",
                         {},
                         {},
                         {"open https://example.invalid/a?b=1&c=2"},
                         nullptr});
        cases.push_back({type,
                         R"({"target":"/falta"})",
                         {},
                         {{"/falta", "Launcher \"gio\" \"open\" \"/falta\" failed with exit status: 2"}},
                         {"open /falta"},
                         "Launcher \"gio\" \"open\" \"/falta\" failed with exit status: 2"});
        cases.push_back(
            {type, R"({"target":"/x"})", {{"gio", kNoFile}}, {{"/x", kNoFile}}, {"open /x"}, kNoFile});
    }
    run_cases(cases);
}

TEST(RunScript, ChoosesTheInterpreterAndNeverWaitsForTheScript) {
    run_cases({
        {"run_script",
         R"({"script":"echo hola > /tmp/x; exit 3"})",
         {},
         {},
         {R"(spawn /bin/sh -c -- "echo hola > /tmp/x; exit 3")"},
         nullptr},
        {"run_script", R"({"script":"ls","shell":"cmd"})", {}, {}, {"spawn /bin/sh -c -- ls"}, nullptr},
        {"run_script", R"({"script":"-ls"})", {}, {}, {"spawn /bin/sh -c -- -ls"}, nullptr},
        {"run_script",
         R"({"script":"Get-Date","shell":"powershell"})",
         {},
         {},
         {"spawn pwsh -NoProfile -Command Get-Date"},
         nullptr},
        // Only the exact lower-case name selects PowerShell.
        {"run_script",
         R"({"script":"ls","shell":"PowerShell"})",
         {},
         {},
         {"spawn /bin/sh -c -- ls"},
         nullptr},
        {"run_script",
         R"({"script":"ls","shell":" powershell"})",
         {},
         {},
         {"spawn /bin/sh -c -- ls"},
         nullptr},
        {"run_script", R"({"script":"ls","shell":1})", {}, {}, {"spawn /bin/sh -c -- ls"}, nullptr},
        // A start failure is reported with the system's own text.
        {"run_script",
         R"({"script":"Get-Date","shell":"powershell"})",
         {{"pwsh", kNoFile}},
         {},
         {"spawn pwsh -NoProfile -Command Get-Date"},
         kNoFile},
        {"run_script",
         R"({"script":"ls"})",
         {{"/bin/sh", "Permission denied (os error 13)"}},
         {},
         {"spawn /bin/sh -c -- ls"},
         "Permission denied (os error 13)"},
    });
}

// A target full of shell syntax must reach the opener as one argument and start nothing else.
TEST(OpenTarget, ShellMetacharactersReachTheHandlerAsOneArgument) {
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
            fake.launcher.start_failures[target] = kNoFile;
            json data = {{"target", target}};
            const auto outcome = run_registered_action(build_action_registry(fake), type, data);
            EXPECT_TRUE(outcome.ok());
            const auto calls = fake.calls();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), platform::call_words("open", {target}));
            for (const auto& call : calls)
                EXPECT_TRUE(call.starts_with("open ") || call.starts_with("spawn "));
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
