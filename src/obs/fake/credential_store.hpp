// A credential store in memory for tests: it keeps raw bytes (so tests can plant what another program
// might have stored), records each call as one line, and can fail chosen calls.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "obs/credential_store.hpp"

namespace qv::obs {

class FakeCredentialStore final : public CredentialStore {
  public:
    struct Entry {
        std::string user;
        std::string secret;
    };
    std::map<std::string, Entry, std::less<>> entries;
    std::vector<std::string> calls;  // "read T", "write T", "delete T"; secrets are never recorded
    std::set<std::string> failing;   // kinds that fail: "read", "write", "delete"
    std::string failure_text = "fallo simulado del almacén";

    Result<std::optional<std::string>> read_secret(std::string_view target) override {
        calls.push_back("read " + std::string(target));
        if (failing.count("read")) return fail(failure_text);
        const auto found = entries.find(target);
        if (found == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second.secret);
    }
    Outcome write_secret(std::string_view target, std::string_view user, std::string_view secret) override {
        calls.push_back("write " + std::string(target));
        if (failing.count("write")) return fail(failure_text);
        entries[std::string(target)] = Entry{std::string(user), std::string(secret)};
        return success();
    }
    Outcome delete_secret(std::string_view target) override {
        calls.push_back("delete " + std::string(target));
        if (failing.count("delete")) return fail(failure_text);
        const auto found = entries.find(target);
        if (found != entries.end()) entries.erase(found);
        return success();
    }
};

}  // namespace qv::obs
