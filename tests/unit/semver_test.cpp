/*
 * Covers parsing, ordering and printing of versions. Accepted texts pass through v() into compare
 * or to_string, while malformed ones go straight to parse_semver, where a refusal is the expected
 * result.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

namespace tavelmorn {
namespace {

SemVer v(const char* text) {
    // A refused text marks the test as failed, yet it runs on with a default SemVer, because a
    // fatal assertion cannot be used in a function that returns a value.
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVerTest, OfferedVersionsAgainstTheCurrentOne) {
    const SemVer current = v("0.2.0");
    EXPECT_TRUE(compare(v("0.2.1"), current) > 0);
    // As text "0.10.0" would sort below "0.2.0"; the parts must compare as numbers, 10 > 2.
    EXPECT_TRUE(compare(v("0.10.0"), current) > 0);
    EXPECT_TRUE(compare(v("1.0.0"), current) > 0);
    EXPECT_TRUE(compare(v("0.2.0"), current) == 0);
    EXPECT_TRUE(compare(v("0.2.0+build.5"), current) == 0);
    EXPECT_TRUE(compare(v("0.2.0-rc.1"), current) < 0);
    EXPECT_TRUE(compare(v("0.1.9"), current) < 0);
}

TEST(SemVerTest, PreReleaseOrder) {
    const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(ordered[i]);
        EXPECT_TRUE(compare(v(ordered[i]), v(ordered[i + 1])) < 0);
    }
}

TEST(SemVerTest, MalformedTextsAreRefused) {
    for (const char* text : {"", "0.2", "0.2.0.1", "v0.2.0", "01.2.0", "0.2.x", "0.2.0-", "0.2.0-01",
                             "0.2.0+", "0..0", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_semver(text));
    }
    EXPECT_EQ(v("1.2.3-rc.1+b").to_string(), "1.2.3-rc.1+b");
}

}  // namespace
}  // namespace tavelmorn
