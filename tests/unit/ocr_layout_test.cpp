#include "text/ocr_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tavelmorn {
namespace {

OcrLine line(double x, double y, double w, double h, std::string text) {
    return OcrLine{x, y, w, h, std::move(text)};
}

std::vector<std::string> texts(const std::vector<OcrLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l.text);
    }
    return out;
}

using Texts = std::vector<std::string>;

// Two engines: A, B, C from the first, A2 (a repeat of A) and D from the second.
TEST(OcrLayoutWorkedExample, MergesAndLaysOutFourLines) {
    std::vector<std::vector<OcrLine>> lists{
        {line(10, 10, 100, 20, "Hello"), line(200, 12, 80, 20, "World"), line(10, 50, 100, 20, "Zweite")},
        {line(12, 11, 98, 19, "Hell0"), line(10, 90, 60, 20, "Third")},
    };
    const auto merged = merge_language_lines(lists);
    EXPECT_EQ(texts(merged), (Texts{"Hello", "World", "Zweite", "Third"}));
    EXPECT_EQ(lines_to_text(merged), "Hello\nWorld\nZweite\nThird");
}

TEST(MergeLanguageLines, OneEngineKeepsEveryLineEvenOverlappingOnes) {
    std::vector<OcrLine> only{line(0, 0, 10, 10, "a"), line(0, 0, 10, 10, "a again"), line(50, 0, 5, 5, "b")};
    EXPECT_EQ(merge_language_lines({only}), only);
}

struct OverlapCase {
    std::string name;
    OcrLine later;
    bool kept;
};

class MergeOverlap : public ::testing::TestWithParam<OverlapCase> {};

// The earlier line covers 0..10 x 0..10 (area 100).
TEST_P(MergeOverlap, DropsALaterLineOnlyWhenItCoversMoreThanHalfOfTheSmallerBox) {
    const auto& c = GetParam();
    const auto merged = merge_language_lines({{line(0, 0, 10, 10, "first")}, {c.later}});
    EXPECT_EQ(merged.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(merged.front().text, "first");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOverlap,
    ::testing::Values(OverlapCase{"ExactlyHalfStays", line(5, 0, 10, 10, "half"), true},
                      OverlapCase{"MoreThanHalfIsDropped", line(4.9, 0, 10, 10, "more"), false},
                      // The smaller box decides: a small box inside a big one is a repeat.
                      OverlapCase{"SmallBoxInsideIsDropped", line(2, 2, 3, 3, "inside"), false},
                      OverlapCase{"BigBoxAroundIsDropped", line(-100, -100, 300, 300, "around"), false},
                      OverlapCase{"TouchingStays", line(10, 0, 10, 10, "touch"), true},
                      OverlapCase{"ApartStays", line(30, 30, 10, 10, "apart"), true},
                      // A NaN operand of the intersection's min and max gives the other operand,
                      // and the smaller area is the kept line's: the NaN box still counts as a repeat.
                      OverlapCase{"NaNWidthOfTheLaterLine",
                                  line(0, 0, std::numeric_limits<double>::quiet_NaN(), 10, "nan"), false}),
    [](const auto& info) { return info.param.name; });

TEST(MergeLanguageLines, LaterLinesAreNotComparedWithTheirOwnList) {
    const auto merged =
        merge_language_lines({{line(0, 0, 10, 10, "first")},
                              {line(100, 0, 10, 10, "x"), line(101, 0, 10, 10, "x overlap")},
                              {line(100.5, 0, 10, 10, "third repeats x"), line(0, 50, 1, 1, "new")}});
    EXPECT_EQ(texts(merged), (Texts{"first", "x", "x overlap", "new"}));
}

TEST(MergeLanguageLines, NaNAreaOfTheKeptLineUsesTheNewLinesArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Kept line's height is NaN: its area is NaN, so the new line's area (100) is the minimum; the
    // intersection's height min(NaN, 10) - max(0, 0) takes the other operand: 10.
    const auto merged = merge_language_lines({{line(0, 0, 10, nan, "kept")}, {line(0, 0, 10, 10, "repeat")}});
    EXPECT_EQ(texts(merged), (Texts{"kept"}));
}

TEST(DropBlankLines, RemovesOnlyLinesOfWhiteSpace) {
    std::vector<OcrLine> lines{line(0, 0, 1, 1, ""),
                               line(0, 1, 1, 1, " \t\r\n\v\f"),
                               line(0, 2, 1, 1, "\u3000"),
                               line(0, 3, 1, 1, "\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F"),
                               line(0, 4, 1, 1, "  inner   spaces  "),
                               line(0, 5, 1, 1, "\u200B"),   // zero-width space is not white space
                               line(0, 6, 1, 1, " \xFF ")};  // a stray byte is text
    drop_blank_lines(lines);
    EXPECT_EQ(texts(lines), (Texts{"  inner   spaces  ", "\u200B", " \xFF "}));
}

TEST(SortLines, StableAndInTotalOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<OcrLine> lines{line(0, nan, 1, 1, "nan"), line(0, 0.0, 1, 1, "+0"),
                               line(0, -0.0, 1, 1, "-0"), line(0, 5, 1, 1, "5 first"),
                               line(0, -1, 1, 1, "-1"),   line(0, 5, 1, 1, "5 second")};
    sort_lines_by_y(lines);
    EXPECT_EQ(texts(lines), (Texts{"-1", "-0", "+0", "5 first", "5 second", "nan"}));
    for (auto& l : lines) {
        std::swap(l.x, l.y);
    }
    std::swap(lines[3], lines[4]);
    sort_lines_by_x(lines);
    EXPECT_EQ(texts(lines), (Texts{"-1", "-0", "+0", "5 second", "5 first", "nan"}));
}

struct LayoutCase {
    std::string name;
    std::vector<OcrLine> lines;
    std::string expected;
};

class LinesToText : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LinesToText, OrdersRowsTopToBottomAndLinesLeftToRight) {
    EXPECT_EQ(lines_to_text(GetParam().lines), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinesToText,
    ::testing::Values(
        LayoutCase{"NoLines", {}, ""},
        LayoutCase{"OnlyBlankLines", {line(0, 0, 1, 1, " "), line(0, 9, 1, 1, "\u3000")}, ""},
        LayoutCase{
            "RowSortedByX", {line(300, 0, 10, 20, "right"), line(0, 2, 10, 20, "left")}, "left\nright"},
        // A line whose middle is exactly at the anchor's bottom starts a new row (strict test).
        LayoutCase{"MiddleAtTheAnchorsBottomStartsARow",
                   {line(50, 0, 10, 20, "a"), line(0, 10, 10, 20, "b")},
                   "a\nb"},
        LayoutCase{"MiddleJustAboveTheAnchorsBottomJoins",
                   {line(50, 0, 10, 20, "a"), line(0, 9.9, 10, 20, "b")},
                   "b\na"},
        // The tall anchor keeps the row open although the third line is below the second.
        LayoutCase{
            "TallAnchorHoldsTheRow",
            {line(500, 0, 10, 100, "tall"), line(300, 5, 10, 10, "upper"), line(100, 60, 10, 20, "lower")},
            "lower\nupper\ntall"},
        // Equal y keeps the merged order; equal x in a row keeps the y order.
        LayoutCase{"EqualYKeepsOrder", {line(0, 0, 10, 10, "one"), line(0, 0, 10, 10, "two")}, "one\ntwo"},
        LayoutCase{
            "EqualXKeepsYOrder", {line(7, 4, 10, 10, "lower"), line(7, 3, 10, 10, "upper")}, "upper\nlower"},
        LayoutCase{"BlankLineDoesNotAnchorARow",
                   {line(0, 0, 10, 100, "  "), line(50, 20, 10, 10, "b"), line(0, 22, 10, 10, "a")},
                   "a\nb"}),
    [](const auto& info) { return info.param.name; });

TEST(RowTextsLeftToRight, SortsEachRowOnItsOwn) {
    const auto result = row_texts_left_to_right({{line(9, 0, 1, 1, "r1 b"), line(1, 0, 1, 1, "r1 a")},
                                                 {line(5, 9, 1, 1, "r2 b"), line(2, 9, 1, 1, "r2 a")}});
    EXPECT_EQ(result, (Texts{"r1 a", "r1 b", "r2 a", "r2 b"}));
}

}  // namespace
}  // namespace tavelmorn
