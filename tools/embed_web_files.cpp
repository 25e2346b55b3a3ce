// Build-time generator of the two web-file tables compiled into the hub: the plain table sorted by path
// for the phone server, and the Brotli-compressed perfect-hash table for the desktop windows.
//
// Usage: embed_web_files <dist folder> <plain table .cpp> <desktop table .cpp> <C++ namespace>
// A missing folder gives two empty tables, so the program builds before the front end has been.

#include <brotli/encode.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/perfect_hash.hpp"

namespace fs = std::filesystem;
using qv::server::Displacement;
using qv::server::HashParts;

namespace {

struct WebFile {
    std::string path;  // relative, "/" separators
    std::string bytes;
    std::optional<std::uint64_t> modified;
    std::optional<std::uint64_t> created;
    std::array<unsigned char, 32> sha256{};
    std::string compressed;
};

[[noreturn]] void die(const std::string& why) {
    std::cerr << "embed_web_files: " << why << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::uint64_t> non_negative(std::int64_t seconds) {
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

void read_times(const fs::path& path, WebFile& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return;
    if (info.stx_mask & STATX_MTIME) file.modified = non_negative(info.stx_mtime.tv_sec);
    // Not every file system records a creation time.
    if (info.stx_mask & STATX_BTIME) file.created = non_negative(info.stx_btime.tv_sec);
}

std::array<unsigned char, 32> sha256(const std::string& bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != 32)
        die("SHA-256 failed");
    return digest;
}

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 only when it overflows; tiny inputs need a few bytes
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        die("Brotli compression failed");
    out.resize(size);
    return out;
}

std::vector<WebFile> collect(const fs::path& dist) {
    std::vector<WebFile> files;
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return files;
    for (fs::recursive_directory_iterator it(dist, ec), end; it != end; it.increment(ec)) {
        if (ec) die("cannot list " + dist.string() + ": " + ec.message());
        if (!it->is_regular_file()) continue;
        WebFile file;
        file.path = fs::relative(it->path(), dist).generic_string();
        file.bytes = read_file(it->path());
        read_times(it->path(), file);
        file.sha256 = sha256(file.bytes);
        file.compressed = brotli(file.bytes);
        files.push_back(std::move(file));
    }
    if (ec) die("cannot list " + dist.string() + ": " + ec.message());
    // std::string orders bytes as unsigned values, the order the phone table is searched in.
    std::sort(files.begin(), files.end(), [](const WebFile& a, const WebFile& b) { return a.path < b.path; });
    return files;
}

// Bytes as C++ string literals, split into lines. Printable characters stay readable; everything else,
// and anything that would extend a preceding hex escape or form a trigraph, is escaped.
std::string literal(const std::string& bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    bool after_hex = false;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : bytes) {
        if (line >= 100) {
            out += "\"\n    \"";
            line = 0;
            after_hex = false;
        }
        const bool printable = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?';
        if (printable && !(after_hex && std::isxdigit(c))) {
            out.push_back(static_cast<char>(c));
            ++line;
            after_hex = false;
        } else {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
            line += 4;
            after_hex = true;
        }
    }
    out += "\"";
    return out;
}

std::string optional_number(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) + "ULL" : "std::nullopt";
}

std::string digest_list(const std::array<unsigned char, 32>& digest) {
    std::string out = "{";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(digest[i]);
    }
    return out + "}";
}

std::string plain_table(const std::vector<WebFile>& files, const std::string& ns) {
    std::ostringstream out;
    out << "// Generated by embed_web_files; do not edit.\n#include \"server/assets.hpp\"\n\nnamespace " << ns
        << " {\n";
    // Declared first so that the definition below has external linkage in any namespace.
    out << "extern const qv::server::AssetTable WEB_ASSETS;\n";
    if (files.empty()) {
        out << "constinit const qv::server::AssetTable WEB_ASSETS{};\n";
    } else {
        out << "namespace {\n";
        for (std::size_t i = 0; i < files.size(); ++i)
            out << "constexpr char k_file_" << i << "[] =\n    " << literal(files[i].bytes) << ";\n";
        out << "constexpr qv::server::EmbeddedAsset k_assets[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& f = files[i];
            out << "    {" << literal(f.path) << ", " << optional_number(f.modified) << ", "
                << optional_number(f.created) << ", {" << digest_list(f.sha256) << "}, {k_file_" << i
                << ", sizeof k_file_" << i << " - 1}},\n";
        }
        out << "};\n}  // namespace\nconstinit const qv::server::AssetTable WEB_ASSETS{k_assets};\n";
    }
    out << "}  // namespace " << ns << "\n";
    return out.str();
}

struct PerfectHash {
    std::uint64_t key = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> slot_of;  // file index -> slot
};

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Hash and displace: keys are grouped by g into buckets (about five keys each); the largest buckets
// are placed first, each with the first displacement pair that puts all its keys on free slots. A
// fixed seed keeps the table the same from one build to the next.
std::optional<PerfectHash> try_key(std::uint64_t hash_key, const std::vector<std::string>& keys) {
    const std::size_t n = keys.size();
    const std::size_t bucket_count = (n + 4) / 5;
    std::vector<HashParts> parts;
    for (const auto& key : keys) {
        const auto p = qv::server::hash_parts(hash_key, key);
        if (!p) die("SipHash is not available");
        parts.push_back(*p);
    }
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[parts[i].g % bucket_count].push_back(i);
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash result{hash_key, std::vector<Displacement>(bucket_count), std::vector<std::size_t>(n)};
    std::vector<bool> taken(n, false);
    for (std::size_t b : order) {
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                const Displacement d{d1, d2};
                std::vector<std::size_t> slots;
                bool fits = true;
                for (std::size_t i : buckets[b]) {
                    const std::size_t slot = qv::server::displaced_slot(parts[i], {&d, 1}, n);
                    if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                        fits = false;
                        break;
                    }
                    slots.push_back(slot);
                }
                if (!fits) continue;
                for (std::size_t k = 0; k < slots.size(); ++k) {
                    taken[slots[k]] = true;
                    result.slot_of[buckets[b][k]] = slots[k];
                }
                result.displacements[b] = d;
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    return result;
}

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
    std::uint64_t seed = 0x5157564e5745422dULL;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (auto hash = try_key(splitmix64(seed), keys)) return *hash;
    }
    die("no perfect hash found");
}

std::string desktop_table(const std::vector<WebFile>& files, const std::string& ns) {
    std::ostringstream out;
    out << "// Generated by embed_web_files; do not edit.\n#include "
           "\"server/desktop_assets.hpp\"\n\nnamespace "
        << ns << " {\n";
    out << "extern const qv::server::DesktopAssets DESKTOP_ASSETS;\n";
    if (files.empty()) {
        out << "constinit const qv::server::DesktopAssets DESKTOP_ASSETS{};\n";
    } else {
        std::vector<std::string> keys;
        for (const auto& f : files) keys.push_back("/" + f.path);
        const PerfectHash hash = build_perfect_hash(keys);
        std::vector<std::size_t> file_in_slot(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) file_in_slot[hash.slot_of[i]] = i;

        out << "namespace {\n";
        for (std::size_t i = 0; i < files.size(); ++i)
            out << "constexpr char k_brotli_" << i << "[] =\n    " << literal(files[i].compressed) << ";\n";
        out << "constexpr qv::server::Displacement k_displacements[] = {";
        for (const auto& d : hash.displacements) out << "{" << d.d1 << "U, " << d.d2 << "U}, ";
        out << "};\nconstexpr qv::server::DesktopAsset k_entries[] = {\n";
        for (std::size_t slot = 0; slot < files.size(); ++slot) {
            const std::size_t i = file_in_slot[slot];
            out << "    {" << literal(keys[i]) << ", {k_brotli_" << i << ", sizeof k_brotli_" << i
                << " - 1}, " << files[i].bytes.size() << "U},\n";
        }
        char hex_key[32];
        std::snprintf(hex_key, sizeof hex_key, "0x%016llxULL", static_cast<unsigned long long>(hash.key));
        out << "};\n}  // namespace\nconstinit const qv::server::DesktopAssets DESKTOP_ASSETS{" << hex_key
            << ", k_displacements, k_entries};\n";
    }
    out << "}  // namespace " << ns << "\n";
    return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) die("usage: embed_web_files <dist folder> <plain .cpp> <desktop .cpp> <namespace>");
    const auto files = collect(argv[1]);
    write_file(argv[2], plain_table(files, argv[4]));
    write_file(argv[3], desktop_table(files, argv[4]));
    return 0;
}
