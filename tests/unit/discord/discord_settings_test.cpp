/*
 * Checks where the Discord settings file is looked for, how a token host becomes an origin, and
 * how file and variables merge into one set of settings. Each test walks a table of cases and
 * names the running case with a trace. A map wrapped as a lookup function stands in for the
 * process environment, and the loader tests add a real file in a temporary directory. Error texts
 * are compared in full, so a change of wording in the loader also needs a change here.
 */
#include "discord/discord_settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "unit/discord/fake_discord_peer.hpp"

namespace qv::discord {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The map is captured by value, so the returned function stays usable after the caller's map is
// gone. A name missing from the map gives nothing, while a variable set to "" gives an empty
// string; the cases below rely on that difference.
EnvLookup lookup(const Env& env) {
    return [env](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

TEST(SettingsFilePath, ConfigHomeThenHome) {
    struct Case {
        Env env;
        std::optional<std::string> path;
    };
    // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME: "rel" with HOME "/h"
    // ends in /h/.config, not in a path under the working directory. With neither variable there
    // is no path at all.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/com.quorvane.app/settings.json"},
        {{{"HOME", "/h"}}, "/h/.config/com.quorvane.app/settings.json"},
        {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}, "/h/.config/com.quorvane.app/settings.json"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/com.quorvane.app/settings.json"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Three cases expect the same /h/.config path, so this trace alone does not tell them
        // apart.
        SCOPED_TRACE(c.path.value_or("none"));
        const auto path = settings_file_path(lookup(c.env));
        EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path);
    }
}

TEST(TokenOriginOf, HttpsByDefaultPlainHttpOnlyOnThisMachine) {
    struct Case {
        const char* setting;
        const char* origin;  // or the error text
        bool ok;
    };
    const Case cases[] = {
        {"discord.example", "https://discord.example", true},
        {"discord.example:8443/", "https://discord.example:8443", true},
        {"https://discord.example/", "https://discord.example", true},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000", true},
        {"http://127.9.8.7", "http://127.9.8.7", true},
        {"http://localhost:1", "http://localhost:1", true},
        {"http://[::1]:2", "http://[::1]:2", true},
        {"http://10.0.0.1", "el servidor de tokens de Discord debe usar https: http://10.0.0.1", false},
        {"http://127.0.0.1.evil.example",
         "el servidor de tokens de Discord debe usar https: http://127.0.0.1.evil.example", false},
        {"http://localhost.evil.example",
         "el servidor de tokens de Discord debe usar https: http://localhost.evil.example", false},
        {"http://[::1]x", "ajuste inválido: discord_token_host", false},
        {"http://127.0.0.1:", "ajuste inválido: discord_token_host", false},
        {"host:123456", "ajuste inválido: discord_token_host", false},
        {"ftp://host", "ajuste inválido: discord_token_host", false},
        {"https://user@host", "ajuste inválido: discord_token_host", false},
        {"https://host/api", "ajuste inválido: discord_token_host", false},
        {"https://", "ajuste inválido: discord_token_host", false},
        {"a b", "ajuste inválido: discord_token_host", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const auto origin = token_origin_of(c.setting);
        // Must be fatal: the next line picks the value or the error by the expected outcome, which
        // is only valid once the actual outcome is known to match.
        ASSERT_EQ(origin.ok(), c.ok);
        EXPECT_EQ(c.ok ? *origin : origin.error(), c.origin);
    }
}

class LoadDiscordSettingsTest : public ::testing::Test {
  protected:
    // The error code overload keeps a failed clean-up from throwing out of the destructor.
    ~LoadDiscordSettingsTest() override {
        std::error_code ignored;
        fs::remove_all(config_, ignored);
    }

    void write_file(const std::string& text, mode_t mode = 0600) {
        fs::create_directories(file_.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes.
        std::ofstream(file_) << text;
        ::chmod(file_.c_str(), mode);
    }

    // Takes the map by value, so pointing the lookup at the temporary directory leaves the case
    // table unchanged.
    Result<DiscordSettings> load(Env env) {
        env["XDG_CONFIG_HOME"] = config_.string();
        return load_discord_settings(lookup(env));
    }

    // Must stay declared before file_, whose initialiser reads it.
    fs::path config_ = testing::make_temp_dir("qv-cfg-");
    fs::path file_ = config_ / "com.quorvane.app" / "settings.json";
};

// The extra key "other" shows that unknown keys do not make loading fail.
constexpr const char* kFullFile =
    R"({"discord_client_id":"1234567890123456789","discord_client_secret":"file-secret","discord_token_host":"discord.example","other":1})";

TEST_F(LoadDiscordSettingsTest, TheFileAndTheVariablesTheVariablesWinning) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Env env;
        DiscordSettings expected;
    };
    const Case cases[] = {
        {"file only", kFullFile, {}, {"1234567890123456789", "file-secret", "https://discord.example"}},
        {"variables override",
         kFullFile,
         {{"VELMORAN_DISCORD_CLIENT_ID", "42"},
          {"VELMORAN_DISCORD_CLIENT_SECRET", "env-secret"},
          {"VELMORAN_DISCORD_TOKEN_HOST", "http://127.0.0.1:9"}},
         {"42", "env-secret", "http://127.0.0.1:9"}},
        {"an empty variable overrides nothing",
         kFullFile,
         {{"VELMORAN_DISCORD_CLIENT_SECRET", ""}},
         {"1234567890123456789", "file-secret", "https://discord.example"}},
        {"no file, all variables",
         std::nullopt,
         {{"VELMORAN_DISCORD_CLIENT_ID", "1"},
          {"VELMORAN_DISCORD_CLIENT_SECRET", "2"},
          {"VELMORAN_DISCORD_TOKEN_HOST", "h.example"}},
         {"1", "2", "https://h.example"}},
        {"some from each",
         R"({"discord_client_secret":"s"})",
         {{"VELMORAN_DISCORD_CLIENT_ID", "1"}, {"VELMORAN_DISCORD_TOKEN_HOST", "h.example"}},
         {"1", "s", "https://h.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's file, or the case without a file would read the one before it.
        // Removing a file that does not exist is no error.
        fs::remove(file_);
        if (c.file) write_file(*c.file);
        const auto settings = load(c.env);
        ASSERT_TRUE(settings.ok()) << settings.error();
        EXPECT_EQ(settings->client_id, c.expected.client_id);
        EXPECT_EQ(settings->client_secret, c.expected.client_secret);
        EXPECT_EQ(settings->token_origin, c.expected.token_origin);
        EXPECT_EQ(token_endpoint_url(*settings), c.expected.token_origin + "/api/oauth2/token");
    }
}

TEST_F(LoadDiscordSettingsTest, RefusesMissingInvalidOrExposedSettings) {
    // The messages quote the full path, which differs per run because the directory is temporary,
    // so the expected texts are built from it.
    const std::string path = file_.string();
    struct Case {
        const char* name;
        std::optional<std::string> file;
        mode_t mode;
        Env env;
        std::string error;
    };
    // With nothing set, the client id is the one reported. An empty host in the file counts as
    // missing, whereas a number as id counts as invalid. The modes cover separate bits: 0644 opens
    // reading to group and others, 0620 only group writing, 0604 only reading by others. The last
    // case shows that the https rule also holds for a host taken from a variable.
    const Case cases[] = {
        {"nothing at all",
         std::nullopt,
         0600,
         {},
         "falta el ajuste discord_client_id (en " + path + " o en la variable VELMORAN_DISCORD_CLIENT_ID)"},
        {"no secret",
         R"({"discord_client_id":"1","discord_token_host":"h"})",
         0600,
         {},
         "falta el ajuste discord_client_secret (en " + path +
             " o en la variable VELMORAN_DISCORD_CLIENT_SECRET)"},
        {"empty host",
         R"({"discord_client_id":"1","discord_client_secret":"s","discord_token_host":""})",
         0600,
         {},
         "falta el ajuste discord_token_host (en " + path + " o en la variable VELMORAN_DISCORD_TOKEN_HOST)"},
        {"id not a text", R"({"discord_client_id":1234})", 0600, {}, "ajuste inválido: discord_client_id"},
        {"readable by others",
         kFullFile,
         0644,
         {},
         "el archivo de ajustes " + path + " no es privado (debe ser del usuario, permisos 0600)"},
        {"writable by the group",
         kFullFile,
         0620,
         {},
         "el archivo de ajustes " + path + " no es privado (debe ser del usuario, permisos 0600)"},
        // An exposed file is refused even when the variables would cover everything: it may have
        // been changed by someone else.
        {"exposed but overridden",
         kFullFile,
         0604,
         {{"VELMORAN_DISCORD_CLIENT_ID", "1"},
          {"VELMORAN_DISCORD_CLIENT_SECRET", "2"},
          {"VELMORAN_DISCORD_TOKEN_HOST", "h"}},
         "el archivo de ajustes " + path + " no es privado (debe ser del usuario, permisos 0600)"},
        {"not an object", "[]", 0600, {}, "no se pudo leer " + path + ": se esperaba un objeto"},
        {"not JSON", "", 0600, {}, "no se pudo leer " + path + ": se esperaba un valor en la posición 0"},
        {"plain http elsewhere",
         R"({"discord_client_id":"1","discord_client_secret":"s"})",
         0600,
         {{"VELMORAN_DISCORD_TOKEN_HOST", "http://discord.example"}},
         "el servidor de tokens de Discord debe usar https: http://discord.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        if (c.file) write_file(*c.file, c.mode);
        const auto settings = load(c.env);
        // Fatal, so that the error is read only from a result that has one.
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error(), c.error);
    }
}

}  // namespace
}  // namespace qv::discord
