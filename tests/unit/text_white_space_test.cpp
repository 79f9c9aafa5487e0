#include <gtest/gtest.h>

#include <string>

#include "text/browser_kind.h"
#include "text/white_space.h"

namespace tavelmorn {
namespace {

struct CollapseCase {
    std::string input;
    std::string expected;
};

TEST(TextWhiteSpace, CollapsesEveryRunOfUnicodeWhiteSpaceToOneSpace) {
    const CollapseCase cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"a  b", "a b"},
        {"  lead and trail  ", "lead and trail"},
        {"line\r\nbreak", "line break"},
        {"ideographic\u3000space", "ideographic space"},
        {"nbsp\u00a0and\u2028sep\u0085nel", "nbsp and sep nel"},
        {"thin\u2009\u200a\u202f\u205fmix", "thin mix"},
        // Zero-width space is not white space, so it stays text.
        {"zero\u200bwidth", "zero\u200bwidth"},
        // A stray byte is text, not a separator.
        {"a\xff b", "a\xff b"},
    };
    for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.input), c.expected) << c.input;
}

TEST(TextWhiteSpace, TrimsOnlyTheEnds) {
    EXPECT_EQ(trim_unicode_white_space("  https://a.example/x y \u3000"), "https://a.example/x y");
    EXPECT_EQ(trim_unicode_white_space("\u00a0\u00a0"), "");
    EXPECT_EQ(trim_unicode_white_space("\xc3\xa4"), "\xc3\xa4");
}

TEST(TextWhiteSpace, TruncatesToUtf16UnitsLikeAFixedBuffer) {
    EXPECT_EQ(truncate_utf16_units("abc", 2), "ab");
    EXPECT_EQ(truncate_utf16_units("abc", 3), "abc");
    // Umlauts are one unit each, however many UTF-8 bytes they take.
    EXPECT_EQ(truncate_utf16_units("\xc3\xa4\xc3\xb6\xc3\xbc", 2), "\xc3\xa4\xc3\xb6");
    // An emoji is a surrogate pair: cut after its first half, the half left decodes as U+FFFD.
    EXPECT_EQ(truncate_utf16_units("a\xf0\x9f\x98\x80", 2), "a\xef\xbf\xbd");
    EXPECT_EQ(truncate_utf16_units("a\xf0\x9f\x98\x80", 3), "a\xf0\x9f\x98\x80");
    const std::string long_title(600, 'x');
    EXPECT_EQ(truncate_utf16_units(long_title, 511).size(), 511u);
}

struct BrowserCase {
    std::string name;
    BrowserKind kind;
};

TEST(TextBrowserKind, MatchesTheTableAfterAsciiLowerCasing) {
    const BrowserCase cases[] = {
        {"chrome.exe", BrowserKind::Chromium},
        {"CHROME.EXE", BrowserKind::Chromium},
        {"Chrome.exe", BrowserKind::Chromium},
        {"msedge.exe", BrowserKind::Chromium},
        {"com.google.Chrome.canary", BrowserKind::Chromium},
        {"com.microsoft.edgemac", BrowserKind::Chromium},
        {"com.apple.Safari", BrowserKind::Safari},
        {"com.apple.safari.technologypreview", BrowserKind::Safari},
        {"org.mozilla.firefox", BrowserKind::Firefox},
        {"org.mozilla.firefoxdeveloperedition", BrowserKind::Firefox},
        {"org.mozilla.nightly", BrowserKind::Firefox},
        {"org.mozilla.nightly2", BrowserKind::NotBrowser},
        {"FireFox.exe", BrowserKind::Firefox},
        // The Linux names of the same browsers.
        {"chromium", BrowserKind::Chromium},
        {"chrome", BrowserKind::Chromium},
        {"google-chrome", BrowserKind::Chromium},
        {"msedge", BrowserKind::Chromium},
        {"firefox", BrowserKind::Firefox},
        {"firefox-esr", BrowserKind::Firefox},
        // Whole-name rows do not match longer or shorter names.
        {"chrome.exe.bak", BrowserKind::NotBrowser},
        {"chromium-browser-helper", BrowserKind::NotBrowser},
        {"xchrome.exe", BrowserKind::NotBrowser},
        {"firefox.ex", BrowserKind::NotBrowser},
        // Lower-casing is ASCII only: a non-ASCII capital is not folded.
        {"\xc3\x84"
         "chrome.exe",
         BrowserKind::NotBrowser},
        {"notepad.exe", BrowserKind::NotBrowser},
        {"", BrowserKind::NotBrowser},
    };
    for (const auto& c : cases) EXPECT_EQ(browser_kind(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace tavelmorn
