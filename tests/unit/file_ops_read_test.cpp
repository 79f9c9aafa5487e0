// The bounded read of a file that a user or another program may have put in the program's way: only
// a regular file within the bound is read, and nothing else is read at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/linux/posix_file_ops.h"
#include "record/file_io.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using ::testing::HasSubstr;
using linux_backend::posix_file_ops;
using testing::TempDir;
using testing::write_file;

TEST(BoundedRead, ARegularFileUpToTheBoundIsReadWholeThroughALinkToo) {
    TempDir dir;
    write_file(dir / "exact", std::string(100, 'x'));
    std::filesystem::create_symlink(dir / "exact", dir / "link");
    for (const char* name : {"exact", "link"}) {
        auto bytes = read_whole_file(dir / name, 100, posix_file_ops());
        ASSERT_TRUE(bytes.has_value()) << name << ": " << bytes.error().text();
        EXPECT_EQ(*bytes, std::string(100, 'x'));
    }
    write_file(dir / "empty", "");
    EXPECT_EQ(read_whole_file(dir / "empty", 0, posix_file_ops()), std::string());
}

struct Refusal {
    const char* label;
    // Makes the entry at the path; the test's folder is given.
    void (*make)(const std::filesystem::path& path);
    const char* text;
};

class BoundedReadRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BoundedReadRefusal, IsInvalidDataNamingThePathAndReadsNothing) {
    TempDir dir;
    const std::filesystem::path path = dir / "settings.json";
    GetParam().make(path);
    auto bytes = read_whole_file(path, 100, posix_file_ops());
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind, IoErrorKind::InvalidData);
    EXPECT_THAT(bytes.error().text(), HasSubstr(path.string()));
    EXPECT_THAT(bytes.error().text(), HasSubstr(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BoundedReadRefusal,
    ::testing::Values(
        Refusal{"one_byte_over", [](const auto& p) { write_file(p, std::string(101, 'x')); },
                "is longer than 100 bytes"},
        // A link to an endless device: the reading used to grow without end.
        Refusal{"link_to_dev_zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                "is not a regular file"},
        // Nobody writes to the pipe: opening it for a plain read would wait for good.
        Refusal{"pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        Refusal{"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tavelmorn
