// The bounded read of a file that a user or another program may have put in the program's way: only
// a regular file within the bound is read, and nothing else is read at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/os_error.h"
#include "fakes/faulty_file_ops.h"
#include "platform/linux/posix_file_ops.h"
#include "record/file_io.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using linux_backend::posix_file_ops;
using ::testing::HasSubstr;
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
    fakes::FaultyFileOps ops{posix_file_ops()};
    auto bytes = read_whole_file(path, 100, ops);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind, IoErrorKind::InvalidData);
    EXPECT_THAT(bytes.error().text(), HasSubstr(path.string()));
    EXPECT_THAT(bytes.error().text(), HasSubstr(GetParam().text));
    EXPECT_EQ(ops.count(FileOp::Read), 0);
    EXPECT_EQ(ops.count(FileOp::Close), ops.count(FileOp::OpenForReading));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BoundedReadRefusal,
    ::testing::Values(Refusal{"one_byte_over", [](const auto& p) { write_file(p, std::string(101, 'x')); },
                              "is longer than 100 bytes"},
                      // A link to an endless device: the reading used to grow without end.
                      Refusal{"link_to_dev_zero",
                              [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                              "is not a regular file"},
                      // Nobody writes to the pipe: opening it for a plain read would wait for good.
                      Refusal{"pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                              "is not a regular file"},
                      Refusal{"folder", [](const auto& p) { std::filesystem::create_directory(p); },
                              "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.label); });

// A file that is still being written to: it was short when the read began and is past the bound by
// its end. The read stops at the bound instead of following the file's growth.
TEST(BoundedRead, AFileThatGrowsPastTheBoundWhileItIsReadIsRefusedAndClosed) {
    TempDir dir;
    const std::filesystem::path path = dir / "growing";
    write_file(path, "x");
    fakes::FaultyFileOps ops{posix_file_ops()};
    ops.before = [&](FileOp op, const std::filesystem::path&) {
        if (op == FileOp::Read) write_file(path, std::string(101, 'x'));
    };
    auto bytes = read_whole_file(path, 100, ops);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().kind, IoErrorKind::InvalidData);
    EXPECT_THAT(bytes.error().text(), HasSubstr("is longer than 100 bytes"));
    EXPECT_EQ(ops.count(FileOp::Close), 1);
}

TEST(BoundedRead, AFailedReadIsTheOperatingSystemsErrorAndTheFileIsClosed) {
    TempDir dir;
    write_file(dir / "file", "abc");
    fakes::FaultyFileOps ops{posix_file_ops()};
    ops.fail(FileOp::Read, 1, EIO);
    auto bytes = read_whole_file(dir / "file", 100, ops);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().text(), os_error_text(EIO));
    EXPECT_EQ(ops.count(FileOp::Close), 1);
}

}  // namespace
}  // namespace tavelmorn
