/*
 * Checks that process_info turns the image path a FakeSystem holds for a pid into a bare, valid
 * UTF-8 name, and that lossy_utf8 swaps ill-formed bytes for replacement characters.
 */
#include <gtest/gtest.h>

#include "fakes/fake_system.h"
#include "platform/process_info.h"
#include "platform/screen_capture.h"

namespace tavelmorn {
namespace {

TEST(ProcessInfo, ExecutableNameIsTheLastPathComponent) {
    fakes::FakeSystem system;
    system.image_paths[10] = "/usr/lib/chromium/chromium";
    system.image_paths[11] = "firefox-esr";
    system.image_paths[12] = "/opt/app/bin/";
    // The bad bytes in the directory part vanish with it; the cut-off E2 82 at the end becomes a
    // single replacement character.
    system.image_paths[13] = "/opt/\xFFweird\xC3/name\xE2\x82";

    EXPECT_EQ(process_info(system, 10), "chromium");
    EXPECT_EQ(process_info(system, 11), "firefox-esr");
    // A path ending in a slash gives an empty name, which differs from the nullopt of pid 99,
    // which has no path.
    EXPECT_EQ(process_info(system, 12), "");
    EXPECT_EQ(process_info(system, 13), "name\xEF\xBF\xBD");
    EXPECT_EQ(process_info(system, 99), std::nullopt);
}

TEST(ProcessInfo, LossyUtf8ReplacesEachIllFormedSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    // UTF-8 form of U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x93\xB7", "K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"a\x80z", "a" + r + "z"},
        {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
        {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82z", r + "z"},               // truncated sequence is one replacement
        {"\xF0\x9F\x93", r},                  // truncated at the end
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavelmorn
