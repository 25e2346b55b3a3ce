/*
 * Tests SecretServiceStore against a real gnome-keyring by running the same test twice. The outer
 * run finds no session variable, starts this program again on a private bus with the variable set,
 * and judges it by exit status and output. The inner run sees the variable and goes through
 * check_keyring, which sets passwords through the store and then looks at the items with libsecret
 * directly. Its steps share one keyring and depend on their order; locking comes last because the
 * others need it unlocked.
 */
#include "obs/linux/secret_service_store.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "obs/password_store.hpp"
#include "obs/settings.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace qv::obs {
namespace {

using Strings = std::vector<std::string>;
const std::string kTarget(kObsCredentialTarget);

// Set in the copy of this program that runs inside its own session bus with a fresh, unlocked keyring.
constexpr const char* kSessionVar = "QV_TEST_KEYRING_SESSION";

// Starts this same test again under dbus-run-session with gnome-keyring unlocked, in a throw-away HOME
// and runtime folder, so nothing touches the user's own keyring or bus. Returns the child's exit status
// and everything it printed.
std::pair<int, std::string> run_in_private_keyring(const std::string& test_name) {
    const test_support::TempDir folder("qv-keyring-");
    const std::filesystem::path& dir = folder.path();
    std::filesystem::create_directory(dir / "home");
    std::filesystem::create_directory(dir / "run");
    // The XDG rules ask for a runtime folder that only its owner can enter.
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    const std::string log = (dir / "output.txt").string();
    // Resolved here, because in the child /proc/self would name whichever process reads it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    std::vector<std::string> env;
    // Copies the environment except for the names in the list. HOME, XDG_RUNTIME_DIR and the
    // session variable get new values below; the rest stay unset, so data and config fall back to
    // the new HOME, and the child is not pointed at the user's display or bus.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        static const Strings replaced = {"HOME",
                                         "XDG_RUNTIME_DIR",
                                         "XDG_DATA_HOME",
                                         "XDG_CONFIG_HOME",
                                         "DISPLAY",
                                         "WAYLAND_DISPLAY",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         kSessionVar};
        if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) env.push_back(line);
    }
    env.push_back("HOME=" + (dir / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back(std::string(kSessionVar) + "=1");
    // After the script, sh takes self as $0 and the filter as $1, so the exec runs this program
    // with that filter. The && keeps the test from starting if the daemon fails to unlock, and
    // exec lets the test's own exit status travel up. A hang is cut off after 180 seconds.
    const Strings args = {
        "timeout",
        "180",
        "dbus-run-session",
        "--",
        "sh",
        "-c",
        "printf %s keyring-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
        "exec \"$0\" \"$@\"",
        self,
        "--gtest_filter=" + test_name};

    // These arrays only point into args and env, so neither may change before the spawn; both need
    // a null pointer at the end.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The actions run in the order they were added, so stdout already points to the log when
    // stderr is copied from it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // The error number is the return value, not errno, which is why strerror gets spawned further
    // down.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned == 0) ::waitpid(pid, &status, 0);

    // The log lies inside the folder, so it is read before the folder is removed.
    std::ifstream in(log);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (spawned != 0) return {-1, "could not start dbus-run-session: " + std::string(std::strerror(spawned))};
    // A child killed by a signal has no exit status; -1 keeps it from passing for 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Every item whose target is ours, whoever stored it: "label | attributes | secret bytes".
Strings items_of_our_target() {
    // Created without destroy functions, so freeing the table leaves the literal and kTarget's
    // characters alone.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(kTarget.c_str()));
    GError* error = nullptr;
    // ALL asks for every match instead of just one, and LOAD_SECRETS fetches the secrets along
    // with the items. The null schema in the call makes the search go by attributes alone, which
    // is how items of other programs show up too.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = secret_service_search_sync(nullptr, nullptr, attributes, flags, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        // The failure is returned as a list entry, so the comparison in the caller fails and
        // prints the reason. The message is copied before the error that owns it is freed.
        Strings failure = {std::string("search failed: ") + error->message};
        g_error_free(error);
        return failure;
    }
    Strings out;
    for (GList* at = found; at != nullptr; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        gchar* label = secret_item_get_label(item);
        GHashTable* item_attributes = secret_item_get_attributes(item);
        Strings pairs;
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, item_attributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            pairs.push_back(std::string(static_cast<char*>(key)) + "=" + static_cast<char*>(value));
        // A hash table has no fixed order, so the pairs are sorted to give the same line each
        // time.
        std::sort(pairs.begin(), pairs.end());
        std::string line = std::string(label) + " |";
        for (const auto& pair : pairs) line += " " + pair;
        line += " | ";
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            // Built with the length, since a secret may contain NUL bytes.
            line += std::string(bytes, length);
            secret_value_unref(secret);
        }
        out.push_back(line);
        g_free(label);
        g_hash_table_unref(item_attributes);
    }
    g_list_free_full(found, g_object_unref);
    return out;
}

std::string our_item(const std::string& secret) {
    // The line expected for an item written by the store: the label is the target itself, and the
    // attributes appear in sorted order. libsecret adds xdg:schema from the schema's name.
    return kTarget + " | target=" + kTarget + " user=Quorvane xdg:schema=com.quorvane.app.Credential | " +
           secret;
}

// What another program might leave under the same target: its own schema, raw bytes.
void store_foreign_item(const std::string& bytes) {
    // Zeroed, so the attribute after "target" has a null name, which ends the list.
    SecretSchema schema{};
    schema.name = "org.example.Otro";
    schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(kTarget.c_str()));
    SecretValue* value =
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_DEFAULT, "otro", value, nullptr,
                              &error);
    // Everything is released before the ASSERT, which returns from this function on failure.
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
}

void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    // The lookup can give null without an error when the alias has no collection, hence the two
    // messages.
    ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Frees only the list; the collection inside it is released on the next line.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr) << error->message;
}

// The keyring checks, run inside the private session.
void check_keyring() {
    SecretServiceStore store;
    // Shows that the keyring starts out empty, so the later lists contain only what these steps
    // stored.
    ASSERT_EQ(items_of_our_target(), Strings{});
    EXPECT_FALSE(obs_password_status(store));

    {
        SCOPED_TRACE("clearing when nothing is stored");
        const auto cleared = obs_set_password(store, "");
        EXPECT_TRUE(cleared.ok()) << cleared.error();
        EXPECT_FALSE(obs_password_status(store));
    }
    // Nothing is cleared between rounds, so the second and third passwords overwrite the one
    // before, and "x" is left for the next step to delete.
    for (const std::string password : {"contraseña ñandú 🎥", "   ", "x"}) {
        SCOPED_TRACE("round trip of '" + password + "'");
        const auto set = obs_set_password(store, password);
        ASSERT_TRUE(set.ok()) << set.error();
        EXPECT_EQ(read_credential(store, kTarget), password);
        EXPECT_TRUE(obs_password_status(store));
        EXPECT_EQ(items_of_our_target(), Strings{our_item(password)});  // replaced, never a second item
    }
    {
        SCOPED_TRACE("an empty password removes the entry");
        const auto cleared = obs_set_password(store, "");
        EXPECT_TRUE(cleared.ok()) << cleared.error();
        EXPECT_FALSE(obs_password_status(store));
        EXPECT_EQ(items_of_our_target(), Strings{});
    }
    {
        SCOPED_TRACE("bytes that are not UTF-8, stored by another program");
        // This item has neither our schema nor a user attribute. Its bytes give no password, yet
        // parsing still succeeds, and clearing removes it, so the delete has to match on the
        // target alone.
        store_foreign_item(std::string("\xff\xfe", 2));
        EXPECT_EQ(read_credential(store, kTarget), std::nullopt);
        EXPECT_FALSE(obs_password_status(store));
        const auto settings = parse_obs_settings(json{{"command", "toggle_stream"}}, store);
        ASSERT_TRUE(settings.ok());
        EXPECT_EQ(settings->password, std::nullopt);
        EXPECT_TRUE(obs_set_password(store, "").ok());
        EXPECT_EQ(items_of_our_target(), Strings{});
    }
    {
        SCOPED_TRACE("a button's old password moves into the keyring");
        const auto first =
            parse_obs_settings(json{{"command", "toggle_stream"}, {"password", "heredada"}}, store);
        ASSERT_TRUE(first.ok());
        EXPECT_TRUE(first->legacy_password_in_store);
        EXPECT_EQ(items_of_our_target(), Strings{our_item("heredada")});
        // No password in the data this time, so the value can only come from the keyring.
        const auto later = parse_obs_settings(json{{"command", "toggle_stream"}}, store);
        ASSERT_TRUE(later.ok());
        EXPECT_EQ(later->password, "heredada");
    }
    {
        SCOPED_TRACE("a locked keyring: errors and log lines never show the password");
        const std::string secret = "nueva-clave-secreta";
        // The keyring still holds "heredada" from the step before, so the false status below comes
        // from the lock and not from an empty keyring.
        lock_default_collection();
        const auto set = obs_set_password(store, secret);
        ASSERT_FALSE(set.ok());
        // rfind from position 0 tests for a prefix; the rest of the message comes from the keyring
        // side and is not fixed.
        EXPECT_EQ(set.error().rfind("no se pudo guardar la credencial: ", 0), 0u) << set.error();
        EXPECT_EQ(set.error().find(secret), std::string::npos);
        EXPECT_FALSE(obs_password_status(store));  // locked reads as nothing

        ::testing::internal::CaptureStderr();
        const auto settings =
            parse_obs_settings(json{{"command", "toggle_stream"}, {"password", secret}}, store);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settings.ok());
        EXPECT_EQ(settings->password, secret);  // used for this command all the same
        // Nothing reached the keyring, so the flag must not claim that it did.
        EXPECT_FALSE(settings->legacy_password_in_store);
        EXPECT_EQ(
            err.rfind("[obs] no se pudo migrar la contraseña al almacén: no se pudo guardar la credencial: ",
                      0),
            0u)
            << err;
        EXPECT_EQ(err.find(secret), std::string::npos);
    }
}

TEST(SecretServiceStore, KeepsTheObsPasswordInTheDesktopKeyring) {
    // Only the variable's presence counts; without this branch the inner run would start yet
    // another copy of itself.
    if (std::getenv(kSessionVar) != nullptr) {
        check_keyring();
        return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter is built from the running test's own names, so it still matches after a rename.
    const auto [status, output] =
        run_in_private_keyring(std::string(info->test_suite_name()) + "." + info->name());
    EXPECT_EQ(status, 0) << output;
    // A filter that matches no test also exits with 0, so the status alone would not be enough.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;  // the checks did run
}

}  // namespace
}  // namespace qv::obs
