/*
 * Implements the credential store over libsecret's synchronous calls. Each method copies its
 * target into a terminated string, builds an attribute table that borrows it, makes the call and
 * turns a GError into a failed result. Reads and deletions pass the target alone and writes add
 * the user, so the account never decides what is found. The methods share nothing but the static
 * schema.
 */
#include "obs/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace qv::obs {
namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        // Zeroed first because libsecret stops at the first attribute with a null name: two are
        // filled in, so the third ends the list.
        SecretSchema s{};
        s.name = "com.quorvane.app.Credential";
        // Match items by attributes only, also those another program stored under the same target.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Keys and values are borrowed: the caller's strings must outlive the table.
Attributes attributes_of(const std::string& target, const std::string* user = nullptr) {
    // No destroy functions are given, so dropping the table frees neither keys nor values.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    if (user != nullptr)
        g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user->c_str()));
    return table;
}

// Takes ownership of the error and returns its message.
std::string take_message(GError* error) {
    // A std::string must not be built from a null pointer; the copy is taken before the error that
    // owns the text is freed.
    std::string message = error->message != nullptr ? error->message : "";
    g_error_free(error);
    return message;
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read_secret(std::string_view target) {
    const std::string name(target);
    const auto attributes = attributes_of(name);
    GError* error = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(nullptr, credential_schema(), attributes.get(), nullptr, &error);
    // A null value can mean failure or no entry, so the error is tested first.
    if (error != nullptr) return fail(take_message(error));
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, since a secret may contain zero bytes, and before the unref, since the
    // bytes belong to the value.
    std::string secret(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
}

Outcome SecretServiceStore::write_secret(std::string_view target, std::string_view user,
                                         std::string_view secret) {
    const std::string name(target);
    const std::string account(user);
    const auto attributes = attributes_of(name, &account);
    // Given with its length: the bytes are stored exactly, with no terminator.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    secret_service_store_sync(nullptr, credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                              name.c_str(), value, nullptr, &error);
    // Released before the error test so that both outcomes drop the reference.
    secret_value_unref(value);
    if (error != nullptr) return fail(take_message(error));
    return success();
}

Outcome SecretServiceStore::delete_secret(std::string_view target) {
    const std::string name(target);
    const auto attributes = attributes_of(name);
    GError* error = nullptr;
    // FALSE without an error means nothing matched, which is a success here.
    secret_service_clear_sync(nullptr, credential_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return fail(take_message(error));
    return success();
}

std::shared_ptr<CredentialStore> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace qv::obs
