// The start of an installer on Linux: the verified bytes run from a sealed memory file with
// --passive, detached in a session of their own with standard input from /dev/null; a start that
// fails names its cause with the system's message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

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

}  // namespace
}  // namespace tavelmorn
