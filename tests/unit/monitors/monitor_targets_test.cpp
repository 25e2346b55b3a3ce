/*
 * Checks the way from JSON action data to a watched process name, and from that name to a yes or
 * no about a running process. A name found by process_name_of goes into a MonitorTarget, built
 * either from a button or from an entry of the desktop's list; the two lists are then merged, and
 * is_process_running looks a name up in a process table. The cases are mostly rows in tables, each
 * run under a trace that names the failing row. Nothing is shared between tests, so they can run
 * in any order.
 */
#include "monitors/monitor_targets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process_table.hpp"

namespace qv::monitors {
namespace {

// A text that read_json refuses fails the test but does not end it: the helper goes on with a
// default json value. EXPECT is needed because ASSERT only compiles in functions returning void,
// and this one is called inside initializer lists.
json parse(const char* text) {
    auto value = read_json(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : json();
}

// The token after the marker in args wins over target, and target is used when args is no string,
// lacks the marker or has nothing after it. The marker is found as plain text, so
// "--processStart=App.exe" gives "=App.exe", and quotes do not group words: "\"My App.exe\"" is
// cut at the space and gives "\"My".
TEST(ProcessNameOf, TakesProcessStartTokenThenTargetFileName) {
    struct Case {
        const char* data;
        // nullopt means that the data names no process at all, which is different from an empty
        // name.
        std::optional<std::string> name;
    };
    // For target the last path component counts, after dropping what cannot be a name. Drive and
    // share prefixes are not components, so "C:\" and "\\server\share" give nothing while
    // "C:foo.exe" gives "foo.exe". Trailing separators and "." are skipped, so
    // "C:\Apps\tool.exe\." still gives "tool.exe", but a path ending in ".." gives nothing. Both
    // slash kinds separate, except after the "\\?\" prefix.
    const Case cases[] = {
        {R"({"args":"--processStart App.exe --flag","target":"C:\\Users\\x\\Update.exe"})", "App.exe"},
        // No token after the marker: the target decides.
        {R"({"args":"--processStart","target":"C:\\Users\\x\\Update.exe"})", "Update.exe"},
        {R"({"args":"--processStart   ","target":"C:\\Users\\x\\Update.exe"})", "Update.exe"},
        {R"({"args":"--processStart=App.exe"})", "=App.exe"},
        {R"({"args":"x --processStart \"My App.exe\""})", "\"My"},
        // Unicode white space separates too: U+3000 before, U+00A0 after.
        {"{\"args\":\"--processStart\u3000Tool.exe\u00a0--x\"}", "Tool.exe"},
        // U+200B is not white space, so it stays in the token.
        {"{\"args\":\"--processStart \u200bA\"}", "\u200bA"},
        {R"({"args":"--processstart App.exe","target":"/usr/bin/gedit"})",
         "gedit"},  // marker is case-sensitive
        {R"({"args":"--processStart a --processStart b"})", "a"},
        {R"({"args":5,"target":7})", std::nullopt},
        {R"({"args":["--processStart","x"],"target":"C:\\x\\y.exe"})", "y.exe"},
        {R"({"target":"C:\\"})", std::nullopt},
        {R"({"target":"C:"})", std::nullopt},
        {R"({"target":"C:foo.exe"})", "foo.exe"},
        {R"({"target":"\\\\server\\share"})", std::nullopt},
        {R"({"target":"//server/share/"})", std::nullopt},
        {R"({"target":"\\\\server\\share\\bin\\app.exe"})", "app.exe"},
        {R"({"target":"\\\\server"})", "server"},  // no share: not a UNC prefix
        {R"({"target":"C:\\Apps\\tool.exe\\."})", "tool.exe"},
        {R"({"target":"C:\\Apps\\tool.exe\\\\"})", "tool.exe"},
        {R"({"target":"C:/Apps/tool.exe"})", "tool.exe"},
        {R"({"target":"a/.."})", std::nullopt},
        {R"({"target":"."})", std::nullopt},
        {R"({"target":""})", std::nullopt},
        {R"({"target":"/"})", std::nullopt},
        {R"({"target":"gedit"})", "gedit"},
        {R"({"target":"\\\\?\\C:\\Apps\\a.exe"})", "a.exe"},
        {R"({"target":"\\\\?\\C:\\Apps\\a/b.exe"})", "a/b.exe"},  // verbatim paths split on backslashes only
        {R"({"target":"\\\\?\\UNC\\server\\share"})", std::nullopt},
        {R"({"target":"\\\\.\\pipe\\name"})", "name"},
        {R"({"other":"x"})", std::nullopt},
        {"[1,2]", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(process_name_of(parse(c.data)), c.name);
    }
}

// The data stays raw text here, so a row can carry broken JSON or repeated keys that parse would
// refuse.
content::Button button(const char* id, const char* type, const char* data,
                       std::optional<std::string> state_key, const char* label = "Etiqueta") {
    content::Button b;
    b.id = id;
    b.page_id = "p";
    b.label = label;
    b.action_type = type;
    b.action_data = data;
    b.state_key = std::move(state_key);
    return b;
}

// The key is the state key unless that is absent or empty, then the button's id; a single space
// counts as a key and is kept. The action type must match exactly, case included. Button data is
// read more loosely than read_json does: with a repeated key the last value wins instead of the
// text being refused. Broken JSON gives no target and no error.
TEST(TargetFromButton, WatchesOpenAppButtonsUnderStateKeyOrId) {
    struct Case {
        const char* name;
        content::Button button;
        // nullopt means the button is not watched.
        std::optional<MonitorTarget> target;
    };
    const Case cases[] = {
        {"state key", button("b1", "open_app", R"({"target":"C:\\A\\Spotify.exe"})", "spotify"),
         MonitorTarget{"spotify", "Etiqueta", "Spotify.exe"}},
        {"no state key", button("b1", "open_app", R"({"target":"/usr/bin/gedit"})", std::nullopt),
         MonitorTarget{"b1", "Etiqueta", "gedit"}},
        {"empty state key", button("b1", "open_app", R"({"target":"gedit"})", ""),
         MonitorTarget{"b1", "Etiqueta", "gedit"}},
        {"space state key", button("b1", "open_app", R"({"target":"gedit"})", " "),
         MonitorTarget{" ", "Etiqueta", "gedit"}},
        {"repeated key, last wins", button("b1", "open_app", R"({"target":"a","target":"b"})", "k"),
         MonitorTarget{"k", "Etiqueta", "b"}},
        {"other type", button("b1", "open_url", R"({"target":"gedit"})", "k"), std::nullopt},
        {"type case", button("b1", "Open_App", R"({"target":"gedit"})", "k"), std::nullopt},
        {"invalid json", button("b1", "open_app", R"({"target":"gedit")", "k"), std::nullopt},
        {"no name", button("b1", "open_app", R"({"args":"x"})", "k"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(target_from_button(c.button), c.target);
    }
}

// The second button has another action type and leaves no gap or placeholder in the result. The
// first has no state key, so its id "b1" becomes the key, while the third goes by "k3".
TEST(TargetsFromButtons, KeepsButtonOrderAndSkipsUnwatched) {
    const std::vector<content::Button> buttons = {
        button("b1", "open_app", R"({"target":"one"})", std::nullopt, "Uno"),
        button("b2", "none", "{}", std::nullopt),
        button("b3", "open_app", R"({"target":"three"})", "k3", "Tres"),
    };
    const std::vector<MonitorTarget> expected = {{"b1", "Uno", "one"}, {"k3", "Tres", "three"}};
    EXPECT_EQ(targets_from_buttons(buttons), expected);
}

// Only a missing process name drops an entry. Keys are taken as given: there is no button id to
// replace an empty one, and both "k" entries survive, since removing repeats is not the job of
// this step.
TEST(ConvertMonitorTargets, KeepsOrderDropsEntriesWithoutName) {
    const std::vector<MonitorTargetInput> inputs = {
        {"k", "L", parse(R"({"target":"C:\\Apps\\tool.exe"})")},
        {"", "sin clave", parse(R"({"target":"a.exe"})")},  // an empty key stays empty
        {"x", "no", parse(R"({"args":"nothing"})")},
        {"k", "dup", parse(R"({"args":"--processStart b.exe"})")},  // duplicates are not removed
    };
    const std::vector<MonitorTarget> expected = {
        {"k", "L", "tool.exe"}, {"", "sin clave", "a.exe"}, {"k", "dup", "b.exe"}};
    EXPECT_EQ(convert_monitor_targets(inputs), expected);
    EXPECT_TRUE(convert_monitor_targets({}).empty());
}

// The two raw strings join into one JSON array. Object entries are read by field name and ignore
// unknown fields such as "extra"; array entries are read by position as key, label, data. A null
// action_data is accepted and kept as a null value, whereas leaving the field out is an error.
TEST(ReadMonitorTargetInputs, AcceptsObjectAndArrayForms) {
    const auto inputs = read_monitor_target_inputs(
        R"([{"key":"a","label":"A","action_data":{"target":"x"},"extra":1},["k","L",{"target":"C:\\Apps\\tool.exe"}],)"
        R"({"key":"n","label":"N","action_data":null}])");
    ASSERT_TRUE(inputs.ok()) << inputs.error();
    const std::vector<MonitorTargetInput> expected = {
        {"a", "A", parse(R"({"target":"x"})")},
        {"k", "L", parse(R"({"target":"C:\\Apps\\tool.exe"})")},
        {"n", "N", json()},
    };
    EXPECT_EQ(*inputs, expected);
    // The entry "n" was read without complaint but its null data names no process, so it
    // disappears only at conversion.
    const std::vector<MonitorTarget> targets = {{"a", "A", "x"}, {"k", "L", "tool.exe"}};
    EXPECT_EQ(convert_monitor_targets(*inputs), targets);
}

// There is no partial result: in the row with a valid object followed by "x", the valid one is
// lost too. Error texts are compared in full, so changing their wording breaks this test.
TEST(ReadMonitorTargetInputs, RefusesTheWholeListForOneBadEntry) {
    struct Case {
        const char* text;
        const char* error;  // empty: the strict reader's own text
    };
    const Case cases[] = {
        {R"([["k","L"]])", "invalid length 2, expected struct MonitorTargetInput with 3 elements"},
        {R"([["k","L",{},1]])", "invalid length 4, expected fewer elements in array"},
        {R"([{"key":"k","action_data":{}}])", "missing field `label`"},
        {R"([{"label":"L"}])", "missing field `key`"},
        {R"([{"key":"k","label":"L"}])", "missing field `action_data`"},
        {R"([{"key":5,"label":"L","action_data":{}}])", "invalid type: integer `5`, expected a string"},
        {R"([["k",null,{}]])", "invalid type: null, expected a string"},
        {R"([{"key":"k","label":"L","action_data":{}},"x"])",
         "invalid type: string \"x\", expected struct MonitorTargetInput"},
        {R"([true])", "invalid type: boolean `true`, expected struct MonitorTargetInput"},
        {R"({"key":"k"})", "invalid type: map, expected a sequence"},
        {R"([{"key":"k","key":"j","label":"L","action_data":{}}])", ""},   // a repeated key
        {R"([{"key":"k","label":"L","action_data":{"a":1,"a":2}}])", ""},  // anywhere in the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto inputs = read_monitor_target_inputs(c.text);
        ASSERT_FALSE(inputs.ok());
        // Looks at the first character, so an empty expected text selects the other branch.
        if (*c.error) {
            EXPECT_EQ(inputs.error(), c.error);
        } else {
            // The expected message is taken from read_json itself, which ties both readers to the
            // same text without spelling it out here.
            const auto strict = read_json(c.text);
            ASSERT_FALSE(strict.ok());
            EXPECT_EQ(inputs.error(), strict.error());
        }
    }
}

// Desktop targets are all kept, even the two that share key "a". A button target is added only if
// its key is not yet in the result: "b" loses to the desktop entry, and the second "c" loses to
// the first. Keys compare with case, so "A" gets in beside "a".
TEST(MergedTargets, DesktopFirstThenButtonsWithNewKeys) {
    const std::vector<MonitorTarget> desktop = {{"a", "D1", "p1"}, {"a", "D2", "p2"}, {"b", "D3", "p3"}};
    const std::vector<MonitorTarget> buttons = {
        {"b", "B1", "q1"}, {"c", "B2", "q2"}, {"c", "B3", "q3"}, {"A", "B4", "q4"}};
    const std::vector<MonitorTarget> expected = {
        {"a", "D1", "p1"}, {"a", "D2", "p2"}, {"b", "D3", "p3"}, {"c", "B2", "q2"}, {"A", "B4", "q4"}};
    EXPECT_EQ(merged_targets(desktop, buttons), expected);
    // With no desktop entry holding "b", the button of that key is no longer shut out.
    EXPECT_EQ(merged_targets({}, buttons),
              (std::vector<MonitorTarget>{{"b", "B1", "q1"}, {"c", "B2", "q2"}, {"A", "B4", "q4"}}));
}

// The merge must not alter the stored lists. The button target "b" is hidden while the desktop
// uses the same key and shows up again once the desktop list is emptied.
TEST(MonitorTargetsLists, ReplacingOneListLeavesTheOther) {
    MonitorTargets targets;
    targets.replace_button_targets({{"b", "B", "q"}});
    targets.replace_desktop_targets({{"d", "D", "p"}, {"b", "D2", "p2"}});
    EXPECT_EQ(targets.merged(), (std::vector<MonitorTarget>{{"d", "D", "p"}, {"b", "D2", "p2"}}));
    targets.replace_desktop_targets({});  // the desktop clearing its list
    EXPECT_EQ(targets.button_targets(), (std::vector<MonitorTarget>{{"b", "B", "q"}}));
    EXPECT_EQ(targets.merged(), (std::vector<MonitorTarget>{{"b", "B", "q"}}));
}

// Hands out a copy of whatever entries the test has set, and knows no single process by id.
struct ListedProcesses final : platform::ProcessReader {
    std::vector<platform::ProcessEntry> entries;
    Result<std::vector<platform::ProcessEntry>> list_processes() override { return entries; }
    std::optional<platform::ProcessEntry> read_process(int) override { return std::nullopt; }
};

// Names equal but for ASCII case match as they stand, which is how "Discord.exe" finds
// "DISCORD.EXE". Otherwise a lower-case ".exe" is ignored on either side, also when repeated:
// "App.exe.exe" meets "app". The rest must be equal as a whole, so "gedit" does not match
// "gedit-helper".
TEST(IsProcessRunning, MatchesNamesIgnoringAsciiCaseAndExeSuffix) {
    struct Case {
        const char* watched;
        const char* process;
        bool running;
    };
    const Case cases[] = {
        {"discord", "Discord.exe", true},
        {"Discord.exe", "discord.exe", true},
        {"Discord.exe", "DISCORD.EXE", true},
        {"discord", "DISCORD.EXE", false},  // an upper-case suffix is not trimmed
        {"spotify.exe", "spotify", true},
        {"App.exe.exe", "app", true},
        {"gedit", "gedit-helper", false},
        {"Émile", "émile", false},  // only A to Z fold
        {"x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.watched) + " / " + c.process);
        ListedProcesses reader;
        // The process under test comes second, so a lookup that stopped at the first entry would
        // fail.
        reader.entries = {{1, "init", "/sbin/init"}, {42, c.process, ""}};
        platform::ProcessTable table(reader);
        // The refresh fills the table and has to come before the lookup. It is an ASSERT because
        // an unfilled table would let the rows expecting false pass for the wrong reason.
        ASSERT_TRUE(table.refresh().ok());
        EXPECT_EQ(is_process_running(table, c.watched), c.running);
    }
}

}  // namespace
}  // namespace qv::monitors
