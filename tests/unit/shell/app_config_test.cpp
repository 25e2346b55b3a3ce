/*
 * Pins the application's compiled settings, the version parser and the way updater settings are
 * found. The updater tests point XDG_CONFIG_HOME at a temporary directory and pass the environment
 * as a map, so the real user's files and variables play no part. A value comes from its variable
 * first and from settings.json otherwise, and the host is then joined with the compiled path into
 * the endpoint.
 */
#include "shell/app_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "unit/shell/temp_dir.hpp"

namespace qv::shell {
namespace {

using testing::Env;
using testing::lookup;
using testing::TempDir;

TEST(CompiledAppConfig, IdentityAndMainWindow) {
    const AppConfig config = compiled_app_config();
    EXPECT_EQ(config.product_name, "Quorvane");
    EXPECT_EQ(config.version, "0.1.0");
    // The same text names the settings directory in the tests below, so changing it moves where a
    // user's settings are looked for.
    EXPECT_EQ(config.identifier, "com.quorvane.app");
    const WindowConfig& main = config.main_window;
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "dashboard.html");
    EXPECT_EQ(main.title, "Quorvane");
    EXPECT_EQ(main.width, 1100);
    EXPECT_EQ(main.height, 720);
    EXPECT_EQ(main.min_width, 760);
    EXPECT_EQ(main.min_height, 500);
    // The main window is configured as hidden, so it does not appear unless something shows it.
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable && main.decorations);
    EXPECT_FALSE(main.always_on_top || main.skip_taskbar);
    EXPECT_EQ(config.updater.endpoint_path, "/descargas/latest.json");
    EXPECT_EQ(config.updater.windows_install_mode, "passive");
    EXPECT_EQ(config.dev_server_port, 1420);
}

TEST(ParseSemver, ThreeDecimalPartsOnly) {
    struct Case {
        const char* text;
        std::optional<SemVer> version;
    };
    // Exactly three numbers separated by dots: fewer, more, an empty part, a sign, a leading zero
    // or any suffix is refused. A lone zero is fine, as in 0.1.0.
    const Case cases[] = {
        {"0.1.0", SemVer{0, 1, 0}},   {"10.20.30", SemVer{10, 20, 30}},
        {"1.2", std::nullopt},        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},  // leading zero
        {"1.2.3-beta", std::nullopt}, {"1.2.3+build", std::nullopt},
        {"1..3", std::nullopt},       {"-1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_semver(c.text);
        // Both directions are checked, and a mismatch stops the test before a failed result is
        // read.
        ASSERT_EQ(parsed.ok(), c.version.has_value());
        if (c.version) {
            EXPECT_EQ(*parsed, *c.version);
        }
    }
    EXPECT_LT(*parse_semver("0.1.0"), *parse_semver("0.1.1"));
    // Parts compare as numbers: 9 is below 10, although as text "0.10.0" would sort before
    // "0.9.9".
    EXPECT_LT(*parse_semver("0.9.9"), *parse_semver("0.10.0"));
}

// Has the length that the loader takes; the refusal test shows that one character fewer is not
// enough.
const std::string kKey(152, 'A');

TEST(LoadUpdaterSettings, VariablesWinOverTheFile) {
    TempDir dir;
    // The file is looked for in a directory named after the identifier, below the configuration
    // home.
    const auto settings_dir = dir.path() / "com.quorvane.app";
    std::filesystem::create_directories(settings_dir);
    const auto file = settings_dir / "settings.json";
    {
        // The inner block closes the stream, so the text is on disk before the loader opens the
        // file.
        std::ofstream out(file);
        // The file's key is made of another letter than kKey, so each result shows which source it
        // came from.
        out << R"({"update_host":"updates.example","update_public_key":")" << std::string(152, 'B')
            << R"("})";
    }
    ::chmod(file.c_str(), 0600);
    const AppConfig config = compiled_app_config();

    struct Case {
        Env env;
        std::string endpoint;
        std::string key;
    };
    // Each setting is chosen separately: a host from a variable still goes with the key from the
    // file. An empty variable counts as not set. The host may carry a port, and https is put in
    // front of it when no scheme is given.
    const Case cases[] = {
        {{}, "https://updates.example/descargas/latest.json", std::string(152, 'B')},
        {{{"VELMORAN_UPDATE_HOST", "other.example:8443"}},
         "https://other.example:8443/descargas/latest.json",
         std::string(152, 'B')},
        {{{"VELMORAN_UPDATE_HOST", ""}},
         "https://updates.example/descargas/latest.json",
         std::string(152, 'B')},
        {{{"VELMORAN_UPDATE_PUBLIC_KEY", kKey}}, "https://updates.example/descargas/latest.json", kKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Env env = c.env;
        // Set after the copy, so every case reads the file written above.
        env["XDG_CONFIG_HOME"] = dir.path().string();
        const auto settings = load_updater_settings(config, lookup(env));
        ASSERT_TRUE(settings.ok()) << settings.error();
        EXPECT_EQ(settings->endpoint, c.endpoint);
        EXPECT_EQ(settings->public_key, c.key);
    }
}

TEST(LoadUpdaterSettings, RefusesMissingInsecureOrMalformedValues) {
    TempDir dir;  // no settings file in it
    const AppConfig config = compiled_app_config();
    // The message for a missing setting names the place where it could be written, even though no
    // file exists there.
    const std::string file = (dir.path() / "com.quorvane.app" / "settings.json").string();
    struct Case {
        Env env;
        std::string error;
    };
    // Each row leaves out or spoils a single value, so the error can name just one setting. The
    // last two show separate rules for the key: the first is one character short, the second has
    // the right length but holds a character that is not allowed.
    const Case cases[] = {
        {{{"VELMORAN_UPDATE_PUBLIC_KEY", kKey}},
         "falta el ajuste update_host (en " + file + " o en la variable VELMORAN_UPDATE_HOST)"},
        {{{"VELMORAN_UPDATE_HOST", "updates.example"}},
         "falta el ajuste update_public_key (en " + file + " o en la variable VELMORAN_UPDATE_PUBLIC_KEY)"},
        {{{"VELMORAN_UPDATE_HOST", "http://updates.example"}, {"VELMORAN_UPDATE_PUBLIC_KEY", kKey}},
         "ajuste inválido: update_host"},  // plain http only on this machine
        {{{"VELMORAN_UPDATE_HOST", "updates.example/x"}, {"VELMORAN_UPDATE_PUBLIC_KEY", kKey}},
         "ajuste inválido: update_host"},
        {{{"VELMORAN_UPDATE_HOST", "updates.example"}, {"VELMORAN_UPDATE_PUBLIC_KEY", std::string(151, 'A')}},
         "ajuste inválido: update_public_key"},
        {{{"VELMORAN_UPDATE_HOST", "updates.example"},
          {"VELMORAN_UPDATE_PUBLIC_KEY", std::string(151, 'A') + "!"}},
         "ajuste inválido: update_public_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Env env = c.env;
        env["XDG_CONFIG_HOME"] = dir.path().string();
        const auto settings = load_updater_settings(config, lookup(env));
        // Needed before error() is read, which has a meaning only for a failed load.
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error(), c.error);
    }
    // The counterpart of the refused http host: a loopback address may use plain http, and its
    // scheme and port are kept in the endpoint.
    Env local{{"XDG_CONFIG_HOME", dir.path().string()},
              {"VELMORAN_UPDATE_HOST", "http://127.0.0.1:9000"},
              {"VELMORAN_UPDATE_PUBLIC_KEY", kKey}};
    const auto settings = load_updater_settings(config, lookup(local));
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(settings->endpoint, "http://127.0.0.1:9000/descargas/latest.json");
}

TEST(LoadUpdaterSettings, SettingsFileMustBePrivate) {
    TempDir dir;
    const auto settings_dir = dir.path() / "com.quorvane.app";
    std::filesystem::create_directories(settings_dir);
    const auto file = settings_dir / "settings.json";
    {
        std::ofstream out(file);
        // Valid JSON without any setting. If the permissions were not checked first, the error
        // would be about a missing update_host instead.
        out << "{}";
    }
    ::chmod(file.c_str(), 0644);
    // Mode 0644 lets other users read the file, and that alone makes the load fail; the file is
    // not skipped as if it were absent.
    const auto settings =
        load_updater_settings(compiled_app_config(), lookup({{"XDG_CONFIG_HOME", dir.path().string()}}));
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.error(), "el archivo de ajustes " + file.string() +
                                    " no es privado (debe ser del usuario, permisos 0600)");
}

}  // namespace
}  // namespace qv::shell
