// What every operating-system layer answers, in the forms the records need: this process and its
// image, the system's name and version, the local time zone and its offset, and secure random bytes.
// The fake is scripted to this test process in the zone Europe/Berlin; the Linux layer runs in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "contract_support.h"
#include "fakes/fake_system.h"
#include "platform/linux/linux_system.h"
#include "record/client.h"
#include "support/test_support.h"

namespace tavelmorn::contract {

using ::testing::MatchesRegex;

constexpr const char* k_zone = "Europe/Berlin";

class Fake {
  public:
    Fake() {
        m_fake.pid = static_cast<std::uint32_t>(::getpid());
        m_fake.image_paths[m_fake.pid] = std::filesystem::read_symlink("/proc/self/exe").string();
        m_fake.timezone = std::string(k_zone);
        m_fake.offset_seconds = 3600;
    }
    System& system() { return m_fake; }

  private:
    fakes::FakeSystem m_fake;
};

class Linux {
  public:
    // The process's zone is the scene's: the C library reads it again after tzset.
    Linux() {
        ::setenv("TZ", k_zone, 1);
        ::tzset();
    }
    System& system() { return m_system; }

  private:
    linux_backend::LinuxSystem m_system;
};

template <typename Environment>
class SystemContract : public ::testing::Test {
  protected:
    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
TYPED_TEST_SUITE(SystemContract, Environments);

TYPED_TEST(SystemContract, ThisProcessAndItsImageAreKnownAndAnotherProcessMayBeUnknown) {
    System& system = this->env.system();
    EXPECT_EQ(system.current_process_id(), static_cast<std::uint32_t>(::getpid()));
    const std::optional<std::string> image = system.process_image_path(system.current_process_id());
    ASSERT_TRUE(image.has_value());
    const std::filesystem::path path(*image);
    EXPECT_TRUE(path.is_absolute()) << *image;
    EXPECT_EQ(path.filename(), "system_contract_test");
    EXPECT_EQ(system.process_image_path(0x3ffffff0U), std::nullopt) << "no process has this id";
}

TYPED_TEST(SystemContract, TheSystemNamesItselfAndItsVersionInTheRecordsForm) {
    System& system = this->env.system();
    EXPECT_EQ(system.os_name(), "linux");
    EXPECT_THAT(system.os_version(), MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
}

TYPED_TEST(SystemContract, TheTimeZoneIsItsIdentifierAndTheOffsetInEffectNow) {
    System& system = this->env.system();
    auto zone = system.timezone_id();
    ASSERT_TRUE(zone.has_value()) << zone.error();
    EXPECT_EQ(*zone, k_zone);
    // Standard or daylight saving time, whichever is in effect today.
    const std::int64_t offset = system.utc_offset_seconds_now();
    EXPECT_TRUE(offset == 3600 || offset == 7200) << offset;
}

// The Linux layer takes the zone from this process's TZ, in the forms that the C library reads, and
// the offset from the C library whatever the form.
TEST(LinuxSystemTimeZone, IsTheZoneOfTheFileThatTzNamesAndNoneForARule) {
    linux_backend::LinuxSystem system;
    ::setenv("TZ", ":/usr/share/zoneinfo/Europe/Berlin", 1);
    ::tzset();
    const auto by_path = system.timezone_id();
    ASSERT_TRUE(by_path.has_value()) << by_path.error();
    EXPECT_EQ(*by_path, k_zone);

    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const auto by_rule = system.timezone_id();
    EXPECT_FALSE(by_rule.has_value()) << *by_rule;
    const std::int64_t offset = system.utc_offset_seconds_now();
    EXPECT_TRUE(offset == 3600 || offset == 7200) << offset;
}

// A zone that changes while the program runs (a journey, timedatectl) changes both halves of the
// record's zone together: the offset must not stay that of the zone the process started in while the
// identifier names the new one. Nothing but the environment changes between the two captures; the
// program itself calls tzset nowhere else.
TEST(LinuxSystemTimeZone, TheRecordsOffsetFollowsTheZoneItNamesAfterTheZoneChanges) {
    linux_backend::LinuxSystem system;
    ::setenv("TZ", "Europe/Berlin", 1);
    const Client in_berlin = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(in_berlin.timezone, "Europe/Berlin");
    EXPECT_TRUE(in_berlin.timezone_offset_minutes == -60 || in_berlin.timezone_offset_minutes == -120)
        << in_berlin.timezone_offset_minutes;

    ::setenv("TZ", "Asia/Tokyo", 1);
    const Client in_tokyo = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(in_tokyo.timezone, "Asia/Tokyo");
    EXPECT_EQ(in_tokyo.timezone_offset_minutes, -540);

    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    const Client by_rule = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(by_rule.timezone, "");
    EXPECT_TRUE(by_rule.timezone_offset_minutes == -60 || by_rule.timezone_offset_minutes == -120)
        << by_rule.timezone_offset_minutes;
}

// A TZ that names a link (":/etc/localtime" is a common one) keeps, for the C library, the zone that
// the link led to when TZ got its text, whatever the link leads to later: the record names that
// zone too, with that zone's offset. A TZ of another text is read anew by both.
TEST(LinuxSystemTimeZone, ALinkThatTzNamesAndThatMovesKeepsZoneAndOffsetTogether) {
    const testing::TempDir dir;
    const std::filesystem::path link = dir / "localtime";
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
    ::setenv("TZ", testing::tz_naming_file(link).c_str(), 1);
    linux_backend::LinuxSystem system;
    const Client before = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(before.timezone, "Europe/Berlin");
    EXPECT_TRUE(before.timezone_offset_minutes == -60 || before.timezone_offset_minutes == -120)
        << before.timezone_offset_minutes;

    std::filesystem::remove(link);
    std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", link);
    const Client moved = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(moved.timezone, before.timezone);
    EXPECT_EQ(moved.timezone_offset_minutes, before.timezone_offset_minutes);

    const std::filesystem::path other = dir / "other";
    std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", other);
    ::setenv("TZ", testing::tz_naming_file(other).c_str(), 1);
    const Client anew = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(anew.timezone, "Asia/Tokyo");
    EXPECT_EQ(anew.timezone_offset_minutes, -540);
}

TYPED_TEST(SystemContract, SecureRandomBytesFillTheWholeBufferAndDifferEachTime) {
    System& system = this->env.system();
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(system.secure_random(first));
    ASSERT_TRUE(system.secure_random(second));
    EXPECT_FALSE(std::ranges::all_of(first, [&](std::uint8_t b) { return b == first[0]; }))
        << "not all equal";
    EXPECT_NE(first, second);
    EXPECT_TRUE(system.secure_random({})) << "nothing asked, nothing to fail";
}

}  // namespace tavelmorn::contract
