/*
 * Reads a compressed tar from memory through libarchive, whose functions are looked up at run
 * time, and writes its entries below a folder. The archive is read twice: check_package goes
 * through all headers and data without touching the disk, then unpack_package opens a second
 * reader over the same bytes and writes. Both passes take their entries from next_entry, so the
 * same path, type and link rules apply in each. A reader moves only forward, and an entry's data
 * must be read before the next header is requested.
 */
#include "updater/package_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "platform/shared_library.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;

// libarchive, opened when the first package is read (see platform/shared_library.hpp).
struct ArchiveLibrary {
    // Each pointer takes its type from the declaration in libarchive's header, so calls through it
    // are type-checked like direct ones.
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_perm) entry_perm = nullptr;
    decltype(&::archive_entry_symlink) entry_symlink = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_read_data_block) read_data_block = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_open_memory) read_open_memory = nullptr;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_filter_xz) read_support_filter_xz = nullptr;
    decltype(&::archive_read_support_filter_zstd) read_support_filter_zstd = nullptr;
    decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
};

Result<ArchiveLibrary> open_libarchive() {
    auto library = platform::SharedLibrary::open("libarchive.so.13");
    if (!library) return library.failure();
    ArchiveLibrary functions;
    // The braced list performs all the lookups before the loop starts; the loop then returns the
    // first failure in list order.
    for (auto found : {
             library->find("archive_entry_filetype", functions.entry_filetype),
             library->find("archive_entry_hardlink", functions.entry_hardlink),
             library->find("archive_entry_pathname", functions.entry_pathname),
             library->find("archive_entry_perm", functions.entry_perm),
             library->find("archive_entry_symlink", functions.entry_symlink),
             library->find("archive_error_string", functions.error_string),
             library->find("archive_read_data_block", functions.read_data_block),
             library->find("archive_read_free", functions.read_free),
             library->find("archive_read_new", functions.read_new),
             library->find("archive_read_next_header", functions.read_next_header),
             library->find("archive_read_open_memory", functions.read_open_memory),
             library->find("archive_read_support_filter_gzip", functions.read_support_filter_gzip),
             library->find("archive_read_support_filter_xz", functions.read_support_filter_xz),
             library->find("archive_read_support_filter_zstd", functions.read_support_filter_zstd),
             library->find("archive_read_support_format_tar", functions.read_support_format_tar),
         }) {
        if (!found) return found.failure();
    }
    return functions;
}

// The result is kept for the life of the process, failure included: a library that could not be
// opened once is not tried again.
const Result<ArchiveLibrary>& archive_library() {
    static const Result<ArchiveLibrary> library = open_libarchive();
    return library;
}

// The library's functions once open_archive has opened it (every call below comes after that).
const ArchiveLibrary& libarchive() {
    // Dereferences without a check, so it may be called only where archive_library() is known to
    // have succeeded.
    return *archive_library();
}

struct ArchiveCloser {
    void operator()(archive* a) const { libarchive().read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_failure(archive* a) {
    // libarchive returns null when it has recorded no message, and a std::string must not be built
    // from null.
    const char* text = libarchive().error_string(a);
    return text ? text : "archivo dañado";
}

// libarchive reads straight from `bytes` and keeps no copy, so the buffer must outlive the
// returned reader.
Result<ArchiveReader> open_archive(std::string_view bytes) {
    if (const Result<ArchiveLibrary>& library = archive_library(); !library) return library.failure();
    ArchiveReader reader(libarchive().read_new());
    if (!reader) return fail(texts::update_package_invalid("sin memoria"));
    // Filters and formats have to be registered before the archive is opened. Just these are
    // registered, so an archive in another format, such as zip, is not recognised.
    libarchive().read_support_filter_gzip(reader.get());
    libarchive().read_support_filter_xz(reader.get());
    libarchive().read_support_filter_zstd(reader.get());
    libarchive().read_support_format_tar(reader.get());
    if (libarchive().read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail(texts::update_package_invalid(archive_failure(reader.get())));
    return reader;
}

// One archive member after its header has passed the checks. `type` holds an AE_IF… value, and
// `link_target` stays empty unless the entry is a symbolic link.
struct Entry {
    std::string path;  // plain form
    mode_t type = 0;
    mode_t perm = 0;
    std::string link_target;
};

// Reads the next header; nothing at the end of the archive.
Result<std::optional<Entry>> next_entry(archive* a) {
    archive_entry* header = nullptr;
    const int status = libarchive().read_next_header(a, &header);
    if (status == ARCHIVE_EOF) return std::optional<Entry>();
    // ARCHIVE_WARN means the header is usable despite a minor problem, so reading goes on; other
    // statuses end the whole package.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return fail(texts::update_package_invalid(archive_failure(a)));
    const char* raw_path = libarchive().entry_pathname(header);
    const std::string shown = raw_path ? raw_path : "";
    // The checks and the result use the plain form, while failures show the path as the archive
    // spelled it.
    const auto path = plain_entry_path(shown);
    if (!path) return fail(texts::update_package_unsafe_path(shown));
    // A tar hard link is marked by this field and not by the file type, so the type test below
    // could take it for a regular file.
    if (libarchive().entry_hardlink(header) != nullptr)
        return fail(texts::update_package_invalid("enlace duro no admitido: " + shown));
    Entry entry{*path, libarchive().entry_filetype(header), libarchive().entry_perm(header), {}};
    if (entry.type == AE_IFLNK) {
        const char* target = libarchive().entry_symlink(header);
        entry.link_target = target ? target : "";
        if (!link_stays_inside(entry.path, entry.link_target))
            return fail(texts::update_package_unsafe_path(shown));
    } else if (entry.type != AE_IFREG && entry.type != AE_IFDIR) {
        // Devices, pipes and the like end here, so callers need to handle only folders, links and
        // regular files.
        return fail(texts::update_package_invalid("tipo de entrada no admitido: " + shown));
    }
    return std::optional<Entry>(std::move(entry));
}

// The slash test stops a shared prefix from counting: "lib/a" is under "lib", but "library/a" and
// "lib" itself are not.
bool is_under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Writes the data of the entry whose header was read last, so it must run before next_entry is
// called again. On failure a partial file may remain; removing it is left to the caller.
Outcome write_file(archive* a, const fs::path& path, mode_t mode) {
    // O_EXCL and O_NOFOLLOW: the folder is new, so an existing name is a repeated entry, never ours to
    // overwrite, and nothing is written through a link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(texts::update_install_failed(texts::os_error(errno)));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status;
    Outcome written = success();
    while ((status = libarchive().read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Blocks carry their own offset because sparse files skip their gaps; seeking there leaves
        // a hole that reads as zeros.
        if (::lseek(fd, offset, SEEK_SET) < 0) {
            written = fail(texts::update_install_failed(texts::os_error(errno)));
            break;
        }
        const char* bytes = static_cast<const char*>(block);
        // write may take fewer bytes than asked, so the rest is sent in further rounds. A call
        // interrupted by a signal before writing anything is simply repeated.
        while (size > 0) {
            const ssize_t n = ::write(fd, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                written = fail(texts::update_install_failed(texts::os_error(errno)));
                break;
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        // The break above leaves only the inner loop; this one stops reading further blocks.
        if (!written) break;
    }
    // The loop also ends on a read error, so only ARCHIVE_EOF proves that the body was complete.
    // An earlier write failure is kept as the cause.
    if (written && status != ARCHIVE_EOF) written = fail(texts::update_package_invalid(archive_failure(a)));
    if (written && ::fsync(fd) != 0) written = fail(texts::update_install_failed(texts::os_error(errno)));
    ::close(fd);
    return written;
}

}  // namespace

// "./a//b/" becomes "a/b". A ".." is refused even where it would stay inside, as in "a/../b", and
// "./" gives nothing because no part is left.
std::optional<std::string> plain_entry_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::string plain;
    while (!path.empty()) {
        const auto end = path.find('/');
        const auto part = path.substr(0, end);
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!plain.empty()) plain += '/';
        plain += part;
    }
    if (plain.empty()) return std::nullopt;
    return plain;
}

// Works on the text alone and never looks at the disk, so the target need not exist yet. From
// "bin/x/l" the depth starts at 2: "../../share" goes 1, 0, 1 and passes, while "../../../share"
// reaches -1 and is refused.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Depth of the folder holding the link, then each part of the target taken from there.
    long depth = 0;
    // Each slash stands for one folder only because the path is in plain form; a doubled slash
    // would make the depth too large.
    for (char ch : link_path) depth += ch == '/';
    while (!target.empty()) {
        const auto end = target.find('/');
        const auto part = target.substr(0, end);
        target = end == std::string_view::npos ? std::string_view() : target.substr(end + 1);
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        // Tested after every part, since a later name could bring the count back to zero or above
        // after the path had already left the folder.
        if (depth < 0) return false;
    }
    return true;
}

// Paths and links are collected over the whole archive and compared at the end, because a link may
// come after the entries that lie under its name.
Outcome check_package(std::string_view bytes) {
    auto reader = open_archive(bytes);
    if (!reader) return reader.failure();
    std::vector<std::string> paths;
    std::set<std::string> links;
    std::uint64_t total = 0;
    bool has_program = false;
    for (;;) {
        auto entry = next_entry(reader->get());
        if (!entry) return entry.failure();
        if (!*entry) break;
        // Tested before the entry is added, so exactly kMaxEntries entries pass and the next one
        // is refused.
        if (paths.size() >= kMaxEntries) return fail(texts::update_package_invalid("demasiadas entradas"));
        // Reading the data through catches a truncated or corrupt body now, not halfway through writing.
        std::uint64_t size = 0;
        const void* block = nullptr;
        size_t block_size = 0;
        la_int64_t offset = 0;
        int status;
        while ((status = libarchive().read_data_block(reader->get(), &block, &block_size, &offset)) ==
               ARCHIVE_OK) {
            size += block_size;
            // Tested at each block, so decompression stops soon after the limit is passed and no
            // size declared in a header is relied on. A total of exactly kMaxUnpackedBytes is
            // accepted.
            if (total + size > kMaxUnpackedBytes)
                return fail(texts::update_package_invalid("demasiado grande"));
        }
        if (status != ARCHIVE_EOF) return fail(texts::update_package_invalid(archive_failure(reader->get())));
        total += size;
        // Only a regular file directly at the top counts; a link with that name or a copy in a
        // subfolder does not.
        if ((*entry)->path == kProgramFile && (*entry)->type == AE_IFREG) has_program = true;
        if ((*entry)->type == AE_IFLNK) links.insert((*entry)->path);
        // The move empties the entry's path, so it has to follow the uses above.
        paths.push_back(std::move((*entry)->path));
    }
    // Nothing may be written through a link of the package itself.
    for (const auto& path : paths)
        for (const auto& link : links)
            if (is_under(path, link)) return fail(texts::update_package_unsafe_path(path));
    if (!has_program) return fail(texts::update_package_without_program(kProgramFile));
    return success();
}

// Repeats the full check itself, so a caller cannot skip it. A failure after that can leave part
// of the package in `dir`, and the caller has to clear it.
Outcome unpack_package(std::string_view bytes, const fs::path& dir) {
    if (auto checked = check_package(bytes); !checked) return checked;
    auto reader = open_archive(bytes);
    if (!reader) return reader.failure();
    std::error_code error;
    for (;;) {
        auto entry = next_entry(reader->get());
        if (!entry) return entry.failure();
        if (!*entry) break;
        const fs::path target = dir / (*entry)->path;
        // A tar may list a file without listing its folders first, so missing parents are created
        // here.
        fs::create_directories(target.parent_path(), error);
        if (error) return fail(texts::update_install_failed(error.message()));
        if ((*entry)->type == AE_IFDIR) {
            // A folder already made as some file's parent is not an error. Permissions recorded
            // for folders are not applied.
            fs::create_directory(target, error);
            if (error) return fail(texts::update_install_failed(error.message()));
        } else if ((*entry)->type == AE_IFLNK) {
            // symlink fails on an existing name, so a repeated entry stops the unpacking instead
            // of replacing what is there.
            if (::symlink((*entry)->link_target.c_str(), target.c_str()) != 0)
                return fail(texts::update_install_failed(texts::os_error(errno)));
        } else {
            // Set-id bits and write access for others are never taken from a package.
            if (auto written = write_file(reader->get(), target, (*entry)->perm & 0755); !written)
                return written;
        }
    }
    return success();
}

}  // namespace qv::updater
