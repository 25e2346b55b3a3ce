#include "platform/self_restart.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/os_helpers.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::stat_fields;
using test_support::TempDir;
using test_support::wait_for_content;

TEST(SelfRestart, TheProgramStartsOnceTheProcessHasEndedWithItsArgumentsAndNoneOfItsFiles) {
    TempDir dir;
    // The program notes whether the process that asked for it has ended (gone, or a zombie not yet
    // collected), its own arguments, and whether a descriptor of that process reached it.
    test_support::write_file(dir / "programa",
                             "#!/bin/sh\n"
                             "s=$(cut -d' ' -f3 /proc/$QV_ASKER/stat 2>/dev/null)\n"
                             "case \"$s\" in \"\"|Z) s=ido ;; esac\n"
                             "if [ -e /proc/$$/fd/$QV_FD ]; then f=abierto; else f=cerrado; fi\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                 dir / "args" +
                                 "\n"
                                 "echo \"$$ $s $f\" > " +
                                 dir / "state" + "\n",
                             std::filesystem::perms::owner_all);
    // The restarted program becomes this process's child once the asking process is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int called[2], release[2];
    ASSERT_EQ(::pipe(called), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t asker = ::fork();
    if (asker == 0) {
        ::setenv("QV_ASKER", std::to_string(::getpid()).c_str(), 1);
        const int kept = ::open((dir / "abierto").c_str(), O_CREAT | O_WRONLY, 0600);  // inheritable
        ::setenv("QV_FD", std::to_string(kept).c_str(), 1);
        const char result = start_after_this_process(dir / "programa") ? 'y' : 'n';
        (void)!::write(called[1], &result, 1);
        char go;
        (void)!::read(release[0], &go, 1);
        ::_exit(0);
    }
    char result = 0;
    ASSERT_EQ(::read(called[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    // The asking process ends only once its copy is seen waiting (asleep, not yet the program) or, started
    // at once by mistake, the program has noted that the asking process still runs.
    const auto copy_waits = [&] {
        const auto children =
            read_file("/proc/" + std::to_string(asker) + "/task/" + std::to_string(asker) + "/children");
        if (!children || children->empty()) return false;
        const auto copy = std::stoi(*children);
        const auto fields = stat_fields(copy);
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(copy) + "/exe", error);
        return fields && fields->at(0) == "S" && !error &&
               exe == std::filesystem::read_symlink("/proc/self/exe");
    };
    // Waits up to a minute, so only a fault fails.
    const auto seen = [&] { return std::filesystem::exists(dir / "state") || copy_waits(); };
    for (int i = 0; i < 60000 && !seen(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(seen()) << "neither a waiting copy nor the program";
    (void)!::write(release[1], "g", 1);
    ASSERT_EQ(::waitpid(asker, nullptr, 0), asker);

    const auto state = wait_for_content(dir / "state");
    const auto pid = std::stoi(state);
    EXPECT_EQ(state.substr(state.find(' ') + 1), "ido cerrado\n");
    // The same arguments as the asking process, a copy of this one, had; the program name replaced.
    const auto own = *read_file("/proc/self/cmdline");
    std::string expected;
    for (std::size_t start = own.find('\0') + 1; start < own.size(); start = own.find('\0', start) + 1)
        expected += own.substr(start, own.find('\0', start) - start) + "\n";
    EXPECT_EQ(read_file(dir / "args"), expected);
    ::waitpid(pid, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (int fd : {called[0], called[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace qv::platform
