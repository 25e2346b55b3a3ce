/*
 * Checks the rules for unpacking an update package, from single paths up to files on disk.
 * plain_entry_path and link_stays_inside are tried on plain strings, check_package on whole
 * archives in memory, and unpack_package on a temporary folder. make_package writes entry paths as
 * given, which makes it possible to test entries that point outside the folder.
 */
#include "updater/package_archive.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/os_helpers.hpp"
#include "unit/updater/signed_release.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(PackageArchive, EntryPathsAndLinkTargetsStayInsideTheFolder) {
    struct PathCase {
        const char* path;
        const char* plain;  // null: refused
    };
    // An accepted path loses its "." parts, doubled slashes and final slash. Absolute paths, paths
    // that leave the folder and those that name nothing in it ("./", "share/..") give no value.
    const PathCase paths[] = {
        {"velmoran", "velmoran"}, {"./share//LEEME", "share/LEEME"},
        {"share/", "share"},      {"/etc/passwd", nullptr},
        {"../fuera", nullptr},    {"share/../../fuera", nullptr},
        {"share/..", nullptr},    {"", nullptr},
        {"./", nullptr},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.path);
        const auto plain = plain_entry_path(c.path);
        EXPECT_EQ(plain.value_or("(refused)"), c.plain ? c.plain : "(refused)");
    }
    struct LinkCase {
        const char* link;
        const char* target;
        bool inside;
    };
    // A target counts from the folder that holds the link. "../../x" from a/b/c starts in a/b and
    // ends at the top; from a/b it starts in a and climbs one level too far. "x/../../../y" goes
    // down one and up three, so a harmless first part decides nothing.
    const LinkCase links[] = {
        {"share/programa", "../velmoran", true},
        {"a/b/c", "../../x", true},
        {"a/b/c", "./d/../e", true},
        {"programa", "../velmoran", false},
        {"a/b", "../../x", false},
        {"a", "/etc/passwd", false},
        {"a", "", false},
        {"a/b", "x/../../../y", false},
    };
    for (const auto& c : links) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside);
    }
}

TEST(PackageArchive, RefusesAnyPackageThatCouldWriteOutsideItsFolder) {
    const auto program = file("velmoran", "#!/bin/sh\n");
    const auto good = good_package();
    struct Case {
        const char* name;
        std::string archive;
        std::string error;  // empty: accepted
    };
    // The messages name the entry's path as the archive has it, not simplified, and for a link its
    // own path, not the target. The hard link is refused although its target is in the package.
    const Case cases[] = {
        {"a release", good, ""},
        {"absolute path", make_package({program, file("/tmp/qv-fuera", "x")}),
         texts::update_package_unsafe_path("/tmp/qv-fuera")},
        {"parent folder", make_package({program, file("../qv-fuera", "x")}),
         texts::update_package_unsafe_path("../qv-fuera")},
        {"parent folder inside", make_package({program, file("share/../../qv-fuera", "x")}),
         texts::update_package_unsafe_path("share/../../qv-fuera")},
        {"absolute link", make_package({program, link("etc", "/etc")}),
         texts::update_package_unsafe_path("etc")},
        {"link out", make_package({program, link("share/fuera", "../../x")}),
         texts::update_package_unsafe_path("share/fuera")},
        // A link that stays inside, and then a file written through it.
        {"through a link", make_package({program, folder("lib"), link("otro", "lib"), file("otro/x", "x")}),
         texts::update_package_unsafe_path("otro/x")},
        {"hard link", make_package({program, hard_link("copia", "velmoran")}),
         texts::update_package_invalid("enlace duro no admitido: copia")},
        {"no program", make_package({file("share/LEEME", "x")}),
         texts::update_package_without_program("velmoran")},
        {"program is a folder", make_package({folder("velmoran")}),
         texts::update_package_without_program("velmoran")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_package(c.archive);
        EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
    }
}

TEST(PackageArchive, RefusesBrokenArchivesBeforeWritingAnything) {
    const auto good = good_package(std::string(100'000, 'p'));
    // The two shortened archives start out readable, so unpacking while reading would leave files
    // behind before the damage shows. That is why the folder must still be empty below.
    const std::string cases[] = {good.substr(0, good.size() / 2), good.substr(0, good.size() - 30),
                                 "no es un archivo", ""};
    for (const auto& archive : cases) {
        SCOPED_TRACE(archive.size());
        const test_support::TempDir dir;
        const auto unpacked = unpack_package(archive, dir.path());
        ASSERT_FALSE(unpacked);
        // rfind from position 0 tests for a prefix; the detail after it may vary.
        EXPECT_EQ(unpacked.error().rfind(texts::update_package_invalid(""), 0), 0u) << unpacked.error();
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(PackageArchive, UnpacksFilesFoldersAndLinksWithoutSetIdBits) {
    const test_support::TempDir dir;
    const auto archive =
        make_package({file("velmoran", "programa", 04777), folder("share"),
                      file("share/LEEME", "hola\n", 0640), link("share/programa", "../velmoran")});
    ASSERT_TRUE(unpack_package(archive, dir.path()));
    EXPECT_EQ(test_support::read_file(dir.path() / "velmoran"), "programa");
    EXPECT_EQ(test_support::read_file(dir.path() / "share/LEEME"), "hola\n");
    EXPECT_EQ(fs::read_symlink(dir.path() / "share/programa"), "../velmoran");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "velmoran").c_str(), &info), 0);
    // 04777 arrives as 0755: set-uid is gone, and so is writing for group and others. The 07777
    // mask keeps the set-id and sticky bits in view and drops the file type. 0640 has none of the
    // removed bits and stays as it was.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((dir.path() / "share/LEEME").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace qv::updater
