/*
 * Tests the rectangle arithmetic between a drag on the overlay page, the pixels of the captured
 * image and the highlights placed on it. Most of it is table driven: a case struct holds the input
 * and the expected result, one parameterised test makes the call, and the case's name becomes part
 * of the test's name. The three functions treat bad input differently. Mapping a drag and clipping
 * cut a rectangle to the image and give no value when nothing is left, while highlight validation
 * refuses the whole list with a message.
 */
#include "image/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "image/highlight_rects.h"

namespace tavelmorn {
namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a plain check for a size of zero or less lets it
// through; it needs cases of its own.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

struct OverlayCase {
    // Goes into the googletest name, so it has to be unique within its table and made of letters,
    // digits and underscores.
    std::string name;
    OverlayPoint from;
    OverlayPoint to;
    OverlayView view;
    std::uint32_t width;
    std::uint32_t height;
    // Empty means that the drag selects nothing, be it a click, a drag within one pixel column or
    // row, or unusable numbers.
    std::optional<PixelRect> expected;
};

class OverlayRectToPixels : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayRectToPixels, MapsTheDragOntoTheFrozenImage) {
    const auto& c = GetParam();
    EXPECT_EQ(overlay_rect_to_pixels(c.from, c.to, c.view, c.width, c.height), c.expected);
}

// Each end is scaled and rounded by itself, and the size is the difference of the results. In the
// first case the scale is 3840 / 1920 = 2: x runs from 20 to 201, which gives a width of 181, and
// y from 21 to 100, which gives 79. Rounding a scaled width instead could differ by a pixel. The
// column case has scale 0.5, where 10.0 and 10.2 become 5 and 5.1 and both round to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayRectToPixels,
    ::testing::Values(
        // Half a CSS pixel at scale 2 lands on 200.5, which rounds away from zero.
        OverlayCase{"HalfRoundsAwayFromZeroAndDragGoesUpLeft",
                    {100.25, 50},
                    {10, 10.5},
                    {1920, 1080},
                    3840,
                    2160,
                    PixelRect{20, 21, 181, 79}},
        OverlayCase{"EndPastTheRightEdgeStopsAtTheImageEdge",
                    {100, 100},
                    {5000, 200},
                    {1920, 1080},
                    3840,
                    2160,
                    PixelRect{200, 200, 3640, 200}},
        OverlayCase{"NegativeStartBeginsAtZero",
                    {-50, -3},
                    {10, 10},
                    {1920, 1080},
                    3840,
                    2160,
                    PixelRect{0, 0, 20, 20}},
        OverlayCase{
            "AxesScaleSeparately", {0, 0}, {100, 100}, {200, 400}, 1000, 1000, PixelRect{0, 0, 500, 250}},
        OverlayCase{"WholeView", {0, 0}, {1920, 1080}, {1920, 1080}, 1920, 1080, PixelRect{0, 0, 1920, 1080}},
        OverlayCase{"Click", {30, 40}, {30, 40}, {1920, 1080}, 3840, 2160, std::nullopt},
        // Both ends fall on one image column although the page moved.
        OverlayCase{"SameImageColumn", {10.0, 10}, {10.2, 300}, {1920, 1080}, 960, 540, std::nullopt},
        OverlayCase{"SameImageRow", {10, 10.0}, {300, 10.4}, {1920, 1080}, 960, 540, std::nullopt},
        OverlayCase{"ZeroViewWidth", {0, 0}, {10, 10}, {0, 1080}, 3840, 2160, std::nullopt},
        OverlayCase{"NegativeViewHeight", {0, 0}, {10, 10}, {1920, -1}, 3840, 2160, std::nullopt},
        OverlayCase{"InfiniteView", {0, 0}, {10, 10}, {k_inf, 1080}, 3840, 2160, std::nullopt},
        OverlayCase{"NaNView", {0, 0}, {10, 10}, {1920, k_nan}, 3840, 2160, std::nullopt},
        OverlayCase{"NaNCoordinate", {k_nan, 0}, {10, 10}, {1920, 1080}, 3840, 2160, std::nullopt},
        OverlayCase{"InfiniteCoordinate", {0, 0}, {k_inf, 10}, {1920, 1080}, 3840, 2160, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Sweeps drags in many directions, with ends before zero and beyond the view, over a view whose
// size is fractional and whose scale is therefore not a round number.
TEST(OverlayRectToPixels, ResultAlwaysLiesInsideTheImage) {
    const std::uint32_t w = 2560;
    const std::uint32_t h = 1440;
    for (double a = -100; a <= 2000; a += 37.3) {
        for (double b = -100; b <= 2000; b += 53.7) {
            const auto rect = overlay_rect_to_pixels({a, b}, {b, a}, {1707.5, 960.25}, w, h);
            // Some drags select nothing, such as the very first, where a and b are both -100 and
            // the two ends coincide; those are skipped.
            if (rect) {
                // This check is needed beside the sums below: an x of -10 with a width of 30 would
                // wrap in the unsigned addition to 20 and pass there.
                EXPECT_GE(rect->x, 0);
                EXPECT_GE(rect->y, 0);
                // Widened before adding, so that the sum cannot wrap at 32 bits and hide a
                // rectangle that is too wide.
                EXPECT_LE(std::uint64_t(rect->x) + rect->width, w);
                EXPECT_LE(std::uint64_t(rect->y) + rect->height, h);
            }
        }
    }
}

struct ClipCase {
    std::string name;
    PixelRect rect;
    std::uint32_t width;
    std::uint32_t height;
    std::optional<PixelRect> expected;
};

class ClipRect : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipRect, KeepsThePartInsideTheImage) {
    const auto& c = GetParam();
    EXPECT_EQ(clip_rect(c.rect, c.width, c.height), c.expected);
}

// Clipping moves the near edge and keeps the far one: -10 with width 30 ends at 20, so the part
// from 0 is 20 wide, not 30. A rectangle that merely touches an edge shares no pixel with the
// image and gives no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipRect,
    ::testing::Values(ClipCase{"CutOnTheLeft", {-10, 0, 30, 10}, 100, 100, PixelRect{0, 0, 20, 10}},
                      ClipCase{"CutAtTheBottomRight", {90, 90, 20, 20}, 100, 100, PixelRect{90, 90, 10, 10}},
                      ClipCase{"Inside", {5, 6, 7, 8}, 100, 100, PixelRect{5, 6, 7, 8}},
                      ClipCase{"TouchesOnlyTheRightEdge", {100, 0, 5, 5}, 100, 100, std::nullopt},
                      ClipCase{"TouchesOnlyTheTopEdge", {0, -5, 5, 5}, 100, 100, std::nullopt},
                      ClipCase{"ZeroWidth", {10, 10, 0, 5}, 100, 100, std::nullopt},
                      ClipCase{"ZeroHeight", {10, 10, 5, 0}, 100, 100, std::nullopt},
                      ClipCase{"WhollyAbove", {10, -50, 5, 20}, 100, 100, std::nullopt},
                      // The right edge is 2147483647 in 64 bits, not a wrapped 32-bit value.
                      ClipCase{"NoOverflowAtTheExtremes",
                               {-2147483647 - 1, 0, 4294967295u, 10},
                               100,
                               100,
                               PixelRect{0, 0, 100, 10}},
                      ClipCase{
                          "NoOverflowVertically", {0, 2147483647, 10, 4294967295u}, 100, 100, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PixelRectDebugText, ShowsTheTypeAndFieldsInOrder) {
    EXPECT_EQ(debug_text(PixelRect{10, 20, 30, 40}), "PixelRect { x: 10, y: 20, width: 30, height: 40 }");
    // 2147483648 does not fit a 32-bit int, so the lowest value is written as -2147483647 - 1,
    // which stays an int throughout.
    EXPECT_EQ(debug_text(PixelRect{-5, -2147483647 - 1, 0, 4294967295u}),
              "PixelRect { x: -5, y: -2147483648, width: 0, height: 4294967295 }");
}

struct HighlightCase {
    std::string name;
    std::vector<RawHighlightRect> rects;
    std::uint32_t width;
    std::uint32_t height;
    // Holds either the accepted rectangles in their input order or the text of the refusal.
    std::expected<std::vector<HighlightRect>, std::string> expected;
};

class ValidateHighlightRects : public ::testing::TestWithParam<HighlightCase> {};

// Nothing is clipped here: 90,90,20,20 in a 100 by 100 image is refused, although clip_rect would
// keep a 10 by 10 part of it.
TEST_P(ValidateHighlightRects, AcceptsOnlyRectanglesInsideTheCapture) {
    const auto& c = GetParam();
    EXPECT_EQ(validate_highlight_rects(c.rects, c.width, c.height), c.expected);
}

using Rects = std::vector<HighlightRect>;
using Fail = std::unexpected<std::string>;

// A far edge equal to the image size is still inside. The overflow cases add up to 4294967296,
// which would wrap to 0 in 32 bits and look valid. In SecondOneFails 95 + 6 = 101 is past the
// edge, and the message names that rectangle, not the third one, which is outside as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateHighlightRects,
    ::testing::Values(
        HighlightCase{"EmptyList", {}, 100, 100, Fail("no rectangle")},
        HighlightCase{"WholeCaptureTouchesTheEdges", {{0, 0, 100, 80}}, 100, 80, Rects{{0, 0, 100, 80}}},
        HighlightCase{"PastTheCorner",
                      {{90, 90, 20, 20}},
                      100,
                      100,
                      Fail("rectangle 90,90,20,20 is outside the 100x100 capture")},
        HighlightCase{
            "ZeroWidth", {{0, 0, 0, 5}}, 100, 100, Fail("rectangle 0,0,0,5 is outside the 100x100 capture")},
        HighlightCase{
            "ZeroHeight", {{1, 2, 3, 0}}, 100, 100, Fail("rectangle 1,2,3,0 is outside the 100x100 capture")},
        HighlightCase{"NoOverflow",
                      {{4294967295u, 0, 1, 1}},
                      100,
                      100,
                      Fail("rectangle 4294967295,0,1,1 is outside the 100x100 capture")},
        HighlightCase{"NoOverflowVertically",
                      {{0, 1, 1, 4294967295u}},
                      100,
                      100,
                      Fail("rectangle 0,1,1,4294967295 is outside the 100x100 capture")},
        HighlightCase{"SecondOneFails",
                      {{0, 0, 10, 10}, {95, 0, 6, 1}, {200, 0, 1, 1}},
                      100,
                      100,
                      Fail("rectangle 95,0,6,1 is outside the 100x100 capture")},
        HighlightCase{"DuplicatesAndOverlapsKeepTheirOrder",
                      {{5, 5, 10, 10}, {0, 0, 20, 20}, {5, 5, 10, 10}},
                      100,
                      100,
                      Rects{{5, 5, 10, 10}, {0, 0, 20, 20}, {5, 5, 10, 10}}}),
    [](const auto& info) { return info.param.name; });

// Uses a list with entries because the empty list is the case validate_highlight_rects refuses
// with "no rectangle"; what this function does with one is not tested here. The second rectangle
// fills the capture exactly.
TEST(CheckRectsInsideCapture, GivesTheSameAnswerForANonEmptyList) {
    const std::vector<RawHighlightRect> rects{{1, 2, 3, 4}, {0, 0, 100, 100}};
    EXPECT_EQ(check_rects_inside_capture(rects, 100, 100), (Rects{{1, 2, 3, 4}, {0, 0, 100, 100}}));
}

}  // namespace
}  // namespace tavelmorn
