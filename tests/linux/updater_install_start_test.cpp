// The start of an installer on Linux: the verified bytes run from a sealed memory file with
// --passive, detached in a session of their own with standard input from /dev/null; where the
// kernel runs no memory file (vm.memfd_noexec, an older or a stricter kernel) from a file that only
// this process can reach; a start that fails names its cause with the system's message.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "platform/linux/installer_start.h"
#include "platform/linux/linux_updater.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using linux_backend::LinuxUpdater;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string read_or_empty(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    return testing::read_file(path);
}

TEST(UpdaterInstallStart, AScriptRunsWithPassiveInASessionOfItsOwn) {
    testing::TempDir dir;
    const std::filesystem::path report = dir / "report";
    // The script writes what it saw to a temporary name and renames it, so the test never reads a
    // half-written report.
    const std::string script =
        "#!/bin/sh\n"
        "{ echo \"args=$*\"; echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"; echo \"pid=$$\";\n"
        "  if read line; then echo \"stdin=data\"; else echo \"stdin=empty\"; fi;\n"
        "  if printf x >> /dev/fd/3 2>/dev/null; then echo \"changed=yes\"; else echo \"changed=no\"; fi; } "
        "> '" +
        report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" + report.string() + "'\n";
    auto started = LinuxUpdater().start_installer(bytes(script));
    ASSERT_TRUE(started) << started.error().text();
    std::string text;
    ASSERT_TRUE(testing::wait_until([&] { return !(text = read_or_empty(report)).empty(); }, 30s))
        << "the installer never ran";
    EXPECT_THAT(text, HasSubstr("args=--passive\n"));
    EXPECT_THAT(text, HasSubstr("stdin=empty\n"));
    // The sealed copy that it runs from cannot be changed, not even by the installer itself.
    EXPECT_THAT(text, HasSubstr("changed=no\n"));
    // Its own session: the session id is its own process id.
    const auto pid_at = text.find("pid=");
    const std::string pid = text.substr(pid_at + 4, text.find('\n', pid_at) - pid_at - 4);
    EXPECT_THAT(text, HasSubstr("sid=" + pid + "\n"));
    EXPECT_NE(pid, std::to_string(::getpid()));
}

TEST(UpdaterInstallStart, AProgramStartsAsWellAsAScript) {
    const std::string program = testing::read_file("/bin/true");
    ASSERT_TRUE(
        program.starts_with("\x7f"
                            "ELF"));
    auto started = LinuxUpdater().start_installer(bytes(program));
    EXPECT_TRUE(started) << started.error().text();
}

TEST(UpdaterInstallStart, AnInstallerThatCannotStartNamesTheCause) {
    struct Case {
        const char* name;
        std::string installer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not a program", "just some text\n",
         "the installer could not be started: Exec format error (os error 8)"},
        {"an interpreter that is missing", "#!/nonexistent/interpreter\n",
         "the installer could not be started: No such file or directory (os error 2)"},
        {"nothing at all", "", "the installer could not be started: Exec format error (os error 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = LinuxUpdater().start_installer(bytes(c.installer));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(), c.error);
    }
}

// --- Where the kernel runs no memory file -------------------------------------------------------

using linux_backend::InstallerCopyPlaces;
using linux_backend::MemoryFileMaker;
using linux_backend::start_installer_detached;
using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr unsigned int k_memfd_exec = 0x0010U;
constexpr unsigned int k_memfd_noexec_seal = 0x0008U;
constexpr unsigned int k_memfd_flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
constexpr const char* k_memfd_noexec = "/proc/sys/vm/memfd_noexec";

// A script that writes its own bytes to `report`.bytes, then what it saw of itself as name=value
// lines: its arguments, what it runs from, its mode, and whether it could change its bytes (the
// sealed memory file refuses that; a folder copy is the installer's own to change).
std::string self_reporting_script(const std::filesystem::path& report) {
    // A copy that it could change ends in what it appended; "exit" keeps the shell from reading that.
    std::string script = R"SH(#!/bin/sh
cat /dev/fd/3 > 'REPORT.bytes'
{ echo "args=$*"; echo "from=$(readlink /dev/fd/3)"; echo "mode=$(stat -L -c %a /dev/fd/3)"
  if printf x >> /dev/fd/3 2>/dev/null; then echo changed=yes; else echo changed=no; fi; } > 'REPORT.tmp'
mv 'REPORT.tmp' 'REPORT'
exit 0
)SH";
    for (auto at = script.find("REPORT"); at != std::string::npos; at = script.find("REPORT", at))
        script.replace(at, 6, report.string());
    return script;
}

struct SelfReport {
    std::map<std::string, std::string> seen;
    std::string bytes;
};

std::optional<SelfReport> wait_for_report(const std::filesystem::path& report) {
    std::string text;
    if (!testing::wait_until([&] { return !(text = read_or_empty(report)).empty(); }, 30s))
        return std::nullopt;
    SelfReport out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) out.seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    out.bytes = testing::read_file(report.string() + ".bytes");
    return out;
}

// memfd_create as a kernel that makes every memory file executable when asked to.
int executable_memfd(const char* name, unsigned int flags) {
    int fd = ::memfd_create(name, flags | k_memfd_exec);
    // Before Linux 6.3 the flag is unknown and every memory file is executable.
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name, flags & ~k_memfd_exec);
    return fd;
}

MemoryFileMaker refusing(int error) {
    return [error](const char*, unsigned int) {
        errno = error;
        return -1;
    };
}

std::string answer_of(const std::expected<void, UpdaterError>& started) {
    return started ? "started" : "error " + started.error().text();
}

// Starts the self-reporting script with `make` and the `parents` and expects it to run from a
// private folder under `used`, with nothing of it left in any of the parents.
void expect_started_from_private_folder(const MemoryFileMaker& make,
                                        const std::vector<std::filesystem::path>& parents,
                                        const std::filesystem::path& used) {
    testing::TempDir dir;
    const std::filesystem::path report = dir / "report";
    const std::string script = self_reporting_script(report);
    // A umask that takes even the owner's execute right away: the copy's modes are set, not left to
    // it.
    const mode_t umask_before = ::umask(0177);
    auto started = start_installer_detached(bytes(script), {"--passive"}, InstallerCopyPlaces{make, parents});
    ::umask(umask_before);
    ASSERT_TRUE(started) << started.error().text();
    // No name leads to the copy any more, not even while it runs.
    for (const std::filesystem::path& parent : parents) {
        if (std::filesystem::is_directory(parent)) {
            EXPECT_EQ(testing::list_names(parent), std::vector<std::string>{}) << parent;
        }
    }
    auto report_seen = wait_for_report(report);
    ASSERT_TRUE(report_seen) << "the installer never ran";
    EXPECT_EQ(report_seen->bytes, script);
    EXPECT_EQ(report_seen->seen["args"], "--passive");
    EXPECT_EQ(report_seen->seen["mode"], "700");
    EXPECT_THAT(report_seen->seen["from"], StartsWith((used / "tavelmorn-update-").string()));
    EXPECT_THAT(report_seen->seen["from"], EndsWith("/installer (deleted)"));
}

// The same with a parent that is missing before the one that is used.
void expect_started_from_private_folder(const MemoryFileMaker& make) {
    testing::TempDir dir;
    testing::TempDir parent;
    expect_started_from_private_folder(make, {dir / "missing", parent.path()}, parent.path());
}

TEST(UpdaterInstallStart, AMemoryFileRefusedAtItsMakingGivesWayToAPrivateFolder) {
    const std::vector<std::pair<const char*, int>> refusals = {
        {"executable memory files refused (vm.memfd_noexec 2)", EACCES},
        {"memory files refused by a policy", EPERM},
        {"no memfd_create at all", ENOSYS},
    };
    for (const auto& [name, error] : refusals) {
        SCOPED_TRACE(name);
        expect_started_from_private_folder(refusing(error));
    }
}

TEST(UpdaterInstallStart, AMemoryFileThatMayNotRunGivesWayToAPrivateFolder) {
    const int probe = ::memfd_create("probe", MFD_CLOEXEC | k_memfd_noexec_seal);
    if (probe < 0) GTEST_SKIP() << "this kernel makes no noexec memory files (they came with Linux 6.3)";
    ::close(probe);
    // What a kernel with vm.memfd_noexec 1 makes of a memory file that is not asked for as executable.
    expect_started_from_private_folder([](const char* name, unsigned int flags) {
        return ::memfd_create(name, (flags & ~k_memfd_exec) | k_memfd_noexec_seal);
    });
}

TEST(UpdaterInstallStart, TheMemoryFileIsAskedForAsExecutableAndRunsSealed) {
    struct Case {
        const char* name;
        bool knows_the_flag;
        std::vector<unsigned int> asked;
    };
    const std::vector<Case> cases = {
        {"a kernel that knows MFD_EXEC", true, {k_memfd_flags | k_memfd_exec}},
        {"a kernel from before MFD_EXEC", false, {k_memfd_flags | k_memfd_exec, k_memfd_flags}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::filesystem::path report = dir / "report";
        const std::string script = self_reporting_script(report);
        std::vector<unsigned int> asked;
        const MemoryFileMaker make = [&](const char* name, unsigned int flags) {
            asked.push_back(flags);
            if (!c.knows_the_flag && (flags & k_memfd_exec) != 0) {
                errno = EINVAL;
                return -1;
            }
            return executable_memfd(name, flags);
        };
        auto started = start_installer_detached(bytes(script), {"--passive"}, InstallerCopyPlaces{make, {}});
        ASSERT_TRUE(started) << started.error().text();
        EXPECT_EQ(asked, c.asked);
        auto report_seen = wait_for_report(report);
        ASSERT_TRUE(report_seen) << "the installer never ran";
        EXPECT_EQ(report_seen->bytes, script);
        EXPECT_EQ(report_seen->seen["from"], "/memfd:tavelmorn-update (deleted)");
        EXPECT_EQ(report_seen->seen["changed"], "no");
    }
}

TEST(UpdaterInstallStart, NoFolderForTheCopyNamesTheCause) {
    testing::TempDir dir;
    testing::write_file(dir / "a-file", "x");
    const std::string missing = (dir / "missing").string();
    const std::string file = (dir / "a-file").string();
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> parents;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"none known", {}, "the installer could not be written: no folder is known for it"},
        {"a parent that is missing",
         {missing},
         "the installer could not be written: " + missing + ": No such file or directory (os error 2)"},
        {"the last reason counts",
         {missing, file},
         "the installer could not be written: " + file + ": Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = start_installer_detached(bytes("#!/bin/sh\n"), {},
                                                InstallerCopyPlaces{refusing(EACCES), c.parents});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(), c.error);
    }
}

// Makes a folder "parent" in `dir` with `mode`, of `owner` when one is given.
std::function<std::filesystem::path(const std::filesystem::path&)> folder(mode_t mode,
                                                                          std::optional<uid_t> owner = {}) {
    return [=](const std::filesystem::path& dir) {
        const std::filesystem::path parent = dir / "parent";
        std::filesystem::create_directory(parent);
        EXPECT_EQ(::chmod(parent.c_str(), mode), 0) << std::strerror(errno);
        if (owner) {
            EXPECT_EQ(::chown(parent.c_str(), *owner, *owner), 0) << std::strerror(errno);
        }
        return parent;
    };
}

struct ParentCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
    // What the error says after the parent's name where it is passed over; none where it is used.
    std::optional<std::string> passed_over;
};

// Whoever may rename or replace entries of a parent could swap the private folder or its file
// between their making and the start, so only a parent that nobody else may change that way holds
// the copy. A parent that is passed over is named in the error when it is the only one, and gives
// way to the next when there is one, with nothing of the copy left in it either way.
void expect_parents_judged(const std::vector<ParentCase>& cases) {
    for (const ParentCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TempDir next;
        const std::filesystem::path parent = c.make(dir.path());
        if (!c.passed_over) {
            expect_started_from_private_folder(refusing(EACCES), {parent, next.path()}, parent);
            continue;
        }
        EXPECT_EQ(answer_of(start_installer_detached(bytes("#!/bin/sh\n"), {},
                                                     InstallerCopyPlaces{refusing(EACCES), {parent}})),
                  "error the installer could not be written: " + parent.string() + *c.passed_over);
        expect_started_from_private_folder(refusing(EACCES), {parent, next.path()}, next.path());
    }
}

TEST(UpdaterInstallStart, AParentThatOthersMayChangeIsPassedOver) {
    const std::string shared = " may be written by others and is not sticky";
    expect_parents_judged({
        {"a symbolic link to a folder of its own",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir / "target");
             std::filesystem::create_directory_symlink(dir / "target", dir / "parent");
             return dir / "parent";
         },
         " is a symbolic link"},
        // A trailing slash has the kernel follow the link whatever the flags say.
        {"a symbolic link named with a trailing slash",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir / "target");
             std::filesystem::create_directory_symlink(dir / "target", dir / "parent");
             return dir / "parent" / "";
         },
         " is a symbolic link"},
        {"a folder that all may write to", folder(0777), shared},
        {"a folder that its group may write to", folder(0770), shared},
        {"a sticky folder that all may write to", folder(01777), std::nullopt},
        {"a folder that all may read", folder(0755), std::nullopt},
    });
}

TEST(UpdaterInstallStart, AParentOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    constexpr uid_t k_nobody = 65534;
    expect_parents_judged({
        {"a folder of another user", folder(0700, k_nobody), " belongs to another user"},
        {"a sticky folder of another user", folder(01777, k_nobody), " belongs to another user"},
    });
}

// --- In namespaces of a child's own: a noexec or a full mount, the kernel with vm.memfd_noexec set --

void tell(int fd, const std::string& line) {
    const std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

[[noreturn]] void tell_and_exit(int fd, const std::string& line) {
    tell(fd, line);
    ::_exit(0);
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The lines that `body` tells (through the descriptor it gets) in a forked child, which leaves
// with _exit: namespaces and mounts that it makes are its own and go with it. The test process is
// single-threaded, so the child may use everything the program uses. A line "skip <reason>" says
// why it could not set its scene.
std::vector<std::string> lines_told_by_child(const std::function<void(int fd)>& body) {
    testing::Pipe told;
    if (!told.ok()) return {system_error("skip pipe")};
    const pid_t child = ::fork();
    if (child < 0) return {system_error("skip fork")};
    if (child == 0) {
        body(told.write_end());
        ::_exit(0);
    }
    told.close_write();
    std::vector<std::string> lines;
    for (auto line = testing::read_line(told.read_end(), 60s); line;
         line = testing::read_line(told.read_end(), 60s))
        lines.push_back(*line);
    int status = 0;
    if (!testing::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return lines;
}

TEST(UpdaterInstallStart, AFolderOnANoexecMountIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a noexec folder in a namespace of its own needs root";
    testing::TempDir dir;
    const std::filesystem::path noexec = dir / "noexec";
    const std::filesystem::path parent = dir / "parent";
    std::filesystem::create_directories(noexec);
    std::filesystem::create_directories(parent);
    const std::vector<std::uint8_t> program = bytes(testing::read_file("/bin/true"));
    const std::vector<std::string> told = lines_told_by_child([&](int fd) {
        if (::unshare(CLONE_NEWNS) != 0)
            tell_and_exit(fd, system_error("skip unshare(CLONE_NEWNS) was refused"));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            tell_and_exit(fd, system_error("skip the mounts could not be made private"));
        if (::mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "mode=0700") != 0)
            tell_and_exit(fd, system_error("skip no tmpfs could be mounted noexec"));
        tell(fd, answer_of(start_installer_detached(program, {}, {refusing(EACCES), {noexec}})));
        tell(fd, answer_of(start_installer_detached(program, {}, {refusing(EACCES), {noexec, parent}})));
    });
    ASSERT_FALSE(told.empty());
    if (told[0].starts_with("skip ")) GTEST_SKIP() << told[0].substr(5);
    EXPECT_EQ(told, (std::vector<std::string>{"error the installer could not be written: " + noexec.string() +
                                                  " lets no program run (mounted noexec)",
                                              "started"}));
}

TEST(UpdaterInstallStart, AFullParentGivesWayToTheNext) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a full folder in a namespace of its own needs root";
    testing::TempDir dir;
    testing::TempDir next;
    const std::filesystem::path full = dir / "full";
    std::filesystem::create_directories(full);
    const std::filesystem::path report = dir / "report";
    // Far more than the one page that the mount holds; the script ends before its shell reads that.
    const std::string script = self_reporting_script(report) + std::string(64 * 1024, '#') + "\n";
    const std::vector<std::string> told = lines_told_by_child([&](int fd) {
        if (::unshare(CLONE_NEWNS) != 0)
            tell_and_exit(fd, system_error("skip unshare(CLONE_NEWNS) was refused"));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            tell_and_exit(fd, system_error("skip the mounts could not be made private"));
        if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
            tell_and_exit(fd, system_error("skip no tmpfs of one page could be mounted"));
        tell(fd,
             answer_of(start_installer_detached(bytes(script), {"--passive"}, {refusing(EACCES), {full}})));
        tell(fd, answer_of(start_installer_detached(bytes(script), {"--passive"},
                                                    {refusing(EACCES), {full, next.path()}})));
        std::string left = "left in the full parent:";
        for (const std::string& name : testing::list_names(full)) left += " " + name;
        tell(fd, left);
    });
    ASSERT_FALSE(told.empty());
    if (told[0].starts_with("skip ")) GTEST_SKIP() << told[0].substr(5);
    ASSERT_EQ(told, (std::vector<std::string>{"error the installer could not be written: " + full.string() +
                                                  ": No space left on device (os error 28)",
                                              "started", "left in the full parent:"}));
    EXPECT_EQ(testing::list_names(next.path()), std::vector<std::string>{});
    auto report_seen = wait_for_report(report);
    ASSERT_TRUE(report_seen) << "the installer never ran";
    EXPECT_EQ(report_seen->bytes, script);
    EXPECT_THAT(report_seen->seen["from"], StartsWith((next / "tavelmorn-update-").string()));
}

std::optional<std::string> memfd_noexec_level() {
    std::ifstream in(k_memfd_noexec);
    std::string level;
    if (!(in >> level)) return std::nullopt;
    return level;
}

// Starts the installer in a new PID namespace with vm.memfd_noexec at `level` there (the setting is
// per namespace; one may not go below its parent's), from the namespace's first process, which
// outlives the installer because the namespace ends with it.
std::vector<std::string> start_with_memfd_noexec(const std::string& level, const std::string& installer) {
    return lines_told_by_child([&](int fd) {
        if (::unshare(CLONE_NEWPID) != 0)
            tell_and_exit(fd, system_error("skip unshare(CLONE_NEWPID) was refused"));
        const pid_t first = ::fork();
        if (first < 0) tell_and_exit(fd, system_error("skip fork"));
        if (first > 0) {
            int status = 0;
            while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        {
            std::ofstream out(k_memfd_noexec);
            out << level << std::flush;
            if (!out)
                tell_and_exit(fd, system_error("skip the namespace's vm.memfd_noexec took no " + level));
        }
        if (memfd_noexec_level() != level)
            tell_and_exit(fd, "skip the namespace's vm.memfd_noexec reads " +
                                  memfd_noexec_level().value_or("nothing") + " after " + level +
                                  " was written");
        tell(fd, answer_of(start_installer_detached(bytes(installer), {linux_backend::k_passive_switch})));
        ::close(fd);
        while (::wait(nullptr) > 0 || errno == EINTR) {
        }
        ::_exit(0);
    });
}

TEST(UpdaterInstallStartUnderMemfdNoexec, TheInstallerStartsAtLevelsOneAndTwo) {
    const std::optional<std::string> machine_level = memfd_noexec_level();
    if (!machine_level) GTEST_SKIP() << "this kernel has no vm.memfd_noexec (it came with Linux 6.3)";
    if (::geteuid() != 0) GTEST_SKIP() << "setting vm.memfd_noexec in a PID namespace of its own needs root";
    struct Case {
        const char* level;
        // Level 1 still runs a memory file asked for as executable; level 2 makes none.
        std::string from;
    };
    for (const Case& c : std::vector<Case>{{"1", "/memfd:tavelmorn-update (deleted)"}, {"2", "/"}}) {
        SCOPED_TRACE(std::string("vm.memfd_noexec ") + c.level);
        testing::TempDir dir;
        const std::filesystem::path report = dir / "report";
        const std::string script = self_reporting_script(report);
        const std::vector<std::string> told = start_with_memfd_noexec(c.level, script);
        ASSERT_FALSE(told.empty());
        if (told[0].starts_with("skip ")) GTEST_SKIP() << told[0].substr(5);
        ASSERT_EQ(told, std::vector<std::string>{"started"});
        auto report_seen = wait_for_report(report);
        ASSERT_TRUE(report_seen) << "the installer never ran";
        EXPECT_EQ(report_seen->bytes, script);
        EXPECT_EQ(report_seen->seen["args"], "--passive");
        EXPECT_THAT(report_seen->seen["from"], StartsWith(c.from));
        if (c.from.starts_with("/memfd:")) {
            EXPECT_EQ(report_seen->seen["changed"], "no");
        } else {
            EXPECT_THAT(report_seen->seen["from"], EndsWith("/installer (deleted)"));
            EXPECT_EQ(report_seen->seen["mode"], "700");
        }
    }
    // The machine's own setting is as it was.
    EXPECT_EQ(memfd_noexec_level(), machine_level);
}

}  // namespace
}  // namespace tavelmorn
