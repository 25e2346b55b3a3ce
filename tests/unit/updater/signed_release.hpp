// What the update tests release: minisign key pairs made with the minisign tool, packages built as
// tar.gz in memory (including ones a careful packer would never make), and their signatures.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/os_helpers.hpp"

namespace qv::updater::testing {

inline std::string base64(std::string_view bytes) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

inline void run_tool(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A minisign key pair without a password, in a folder of its own.
class KeyPair {
  public:
    KeyPair() { run_tool("minisign -G -W -p " + dir_ / "key.pub" + " -s " + dir_ / "key.sec"); }

    // The update_public_key setting: Base64 of the whole public-key file.
    std::string setting() const { return base64(*test_support::read_file(dir_ / "key.pub")); }

    // The .minisig text for `bytes`, signed as a release of `version` would be (the trusted comment
    // names it); `legacy` signs the bytes themselves ("Ed") instead of their hash.
    std::string sign(const std::string& bytes, bool legacy = false,
                     const std::string& version = "0.2.0") const {
        return sign_with_comment(
            bytes, "timestamp:1760000000 file:quorvane-" + version + ".tar.gz version:" + version, legacy);
    }
    // The trusted comment as given (no quote in it).
    std::string sign_with_comment(const std::string& bytes, const std::string& comment,
                                  bool legacy = false) const {
        test_support::write_file(dir_ / "message", bytes);
        std::filesystem::remove(dir_ / "message.minisig");
        run_tool("minisign -S -s " + dir_ / "key.sec" + " -m " + dir_ / "message" + " -x " +
                 dir_ / "message.minisig" + (legacy ? " -l" : "") + " -t '" + comment + "'");
        return *test_support::read_file(dir_ / "message.minisig");
    }

  private:
    test_support::TempDir dir_;
};

struct PackageEntry {
    enum class Kind { file, folder, link, hard_link };
    std::string path;
    Kind kind = Kind::file;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0755;
};

inline PackageEntry file(std::string path, std::string content, int mode = 0755) {
    return {std::move(path), PackageEntry::Kind::file, std::move(content), mode};
}
inline PackageEntry folder(std::string path) {
    return {std::move(path), PackageEntry::Kind::folder, {}, 0755};
}
inline PackageEntry link(std::string path, std::string target) {
    return {std::move(path), PackageEntry::Kind::link, std::move(target), 0777};
}
inline PackageEntry hard_link(std::string path, std::string target) {
    return {std::move(path), PackageEntry::Kind::hard_link, std::move(target), 0755};
}

// A gzip-compressed tar holding exactly these entries, paths written as given.
inline std::string make_package(const std::vector<PackageEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    std::vector<char> buffer(1 << 20);
    for (const auto& e : entries) buffer.resize(buffer.size() + e.content.size() + 4096);
    size_t used = 0;
    if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case PackageEntry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case PackageEntry::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case PackageEntry::Kind::link:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
            case PackageEntry::Kind::hard_link:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.content.c_str());
                break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        if (e.kind == PackageEntry::Kind::file && !e.content.empty())
            archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
    archive_write_close(writer.get());
    return std::string(buffer.data(), used);
}

// A package as a release would ship it: the program at the top, a folder and a link inside it.
inline std::string good_package(const std::string& program = "#!/bin/sh\necho nueva\n") {
    return make_package({file("velmoran", program), folder("share"), file("share/LEEME", "hola\n", 0644),
                         link("share/programa", "../velmoran")});
}

}  // namespace qv::updater::testing
