// The preview window of the real program after Alt+Shift+3: it shows where the capture was saved
// and under which names, and its highlight editor, driven with the pointer, writes a highlight pair
// chained to the capture's record, whose image keeps the capture's pixels inside the rectangle and
// dims them outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "e2e_scenario.h"
#include "support/record_checker.h"

namespace tavelmorn::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* k_preview_title = "Tavelmorn Screenshot";

RgbaImage decoded_file(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    auto image =
        decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return image ? std::move(*image) : RgbaImage{};
}

// The mean of the colour channels over an area.
double mean_level(const RgbaImage& image, const Bounds& area) {
    double sum = 0;
    for (std::uint32_t y = 0; y < area.height; ++y) {
        for (std::uint32_t x = 0; x < area.width; ++x) {
            const std::uint8_t* p =
                &image.pixels[(static_cast<std::size_t>(area.y + y) * image.width + area.x + x) * 4];
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    }
    return sum / (static_cast<double>(area.width) * area.height);
}

// The pixels whose colours differ by more than `tolerance` in some channel.
std::size_t pixels_beyond(const RgbaImage& a, const RgbaImage& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return static_cast<std::size_t>(-1);
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]}) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

Bounds inset(const Bounds& b, int by) {
    return Bounds{b.x + by, b.y + by, b.width - 2 * static_cast<std::uint32_t>(by),
                  b.height - 2 * static_cast<std::uint32_t>(by)};
}

class E2ePreview : public E2eScenario {
  protected:
    std::optional<A11yNode> wait_for_node(const std::function<bool(const A11yNode&)>& match) {
        return m_run->wait_for_node(match);
    }

    std::optional<A11yNode> wait_for_text(const std::string& text) {
        return wait_for_node([&](const A11yNode& n) { return n.name == text || n.text == text; });
    }

    std::optional<A11yNode> wait_for_button(const std::string& name) {
        return wait_for_node([&](const A11yNode& n) {
            return n.role.find("button") != std::string::npos && n.name == name && n.extents.has_value();
        });
    }

    static bool click_centre(const A11yNode& node) {
        const Bounds& e = *node.extents;
        return click_at(e.x + static_cast<int>(e.width) / 2, e.y + static_cast<int>(e.height) / 2);
    }
};

TEST_F(E2ePreview, ThePreviewShowsTheSavedCaptureAndAHighlightDrawnThereIsSavedAsAChainedPair) {
    // A window with text and a light background on the first monitor, so that the capture has
    // something to dim and to keep.
    ASSERT_NO_FATAL_FAILURE(show_other_window("Ledger 2291", 200, 150));
    start_program();
    move_pointer(40, 600);
    const Bounds monitor = first_monitor();
    // The screen as the capture will take it: the window and the tray icon drawn.
    auto before = settled_screen(monitor);
    ASSERT_TRUE(before.has_value()) << before.error();

    ASSERT_TRUE(press_keys("alt+shift+3"));
    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair appeared";
    const std::vector<std::string> ids = evidence_ids(m_home.save_dir());
    ASSERT_EQ(ids.size(), 1u);
    const std::string id = ids.front();

    // The preview window with the saved state: the folder, both file names, the clipboard line.
    ASSERT_TRUE(
        wait_until([&] { return !m_run->windows_titled(k_preview_title).empty(); }, std::chrono::seconds(20)))
        << "the preview window never showed";
    EXPECT_TRUE(wait_for_text(m_home.save_dir().string()).has_value()) << "the save folder is not shown";
    EXPECT_TRUE(wait_for_text(id + ".png").has_value()) << "the PNG's name is not shown";
    EXPECT_TRUE(wait_for_text(id + ".json").has_value()) << "the record's name is not shown";
    EXPECT_TRUE(wait_for_text("Capture copied to the clipboard.").has_value());

    // The editor opens on the capture without its footer.
    const std::optional<A11yNode> highlight = wait_for_button("Highlight");
    ASSERT_TRUE(highlight.has_value()) << "no Highlight button";
    ASSERT_TRUE(click_centre(*highlight));
    const std::optional<A11yNode> canvas = wait_for_node([](const A11yNode& n) {
        return n.name == "Highlight editor" && n.extents.has_value() && n.extents->width > 100;
    });
    ASSERT_TRUE(canvas.has_value()) << "the editor never showed";
    // Its image ratio: the monitor's, not the final image's with the footer below.
    const Bounds box = *canvas->extents;
    EXPECT_NEAR(static_cast<double>(box.width) / box.height,
                static_cast<double>(monitor.width) / monitor.height, 0.02);

    // A drag across the middle of the shown capture, in screen pixels, and the rectangle it means
    // in the capture's pixels.
    const int from_x = box.x + static_cast<int>(box.width) / 4;
    const int from_y = box.y + static_cast<int>(box.height) / 4;
    const int to_x = box.x + static_cast<int>(box.width) / 2;
    const int to_y = box.y + static_cast<int>(box.height) / 2;
    const double per_x = static_cast<double>(monitor.width) / box.width;
    const double per_y = static_cast<double>(monitor.height) / box.height;
    ASSERT_TRUE(drag(from_x, from_y, to_x, to_y));
    const std::optional<A11yNode> save = wait_for_button("Save");
    ASSERT_TRUE(save.has_value()) << "no Save button";
    ASSERT_TRUE(click_centre(*save));

    const std::string json_name = id + ".highlight.json";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(m_home.save_dir() / json_name); },
                           std::chrono::seconds(20)))
        << "no highlight pair appeared";
    EXPECT_TRUE(std::filesystem::exists(m_home.save_dir() / (id + ".highlight.png")));
    EXPECT_TRUE(check_highlight_pair(m_home.save_dir(), json_name));
    const nlohmann::ordered_json record = read_record_json(m_home.save_dir() / json_name);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["parent_record_sha256"],
              read_record_json(m_home.save_dir() / (id + ".json"))["record_sha256"]);
    ASSERT_EQ(record["rects"].size(), 1u) << record.dump();
    const nlohmann::ordered_json rect = record["rects"][0];
    ASSERT_TRUE(rect.is_object()) << rect.dump();
    // The drag's ends, scaled from the shown size to the capture's; the accessible extents of the
    // canvas are whole screen pixels, so a few capture pixels of slack remain.
    EXPECT_NEAR(rect["x"].get<double>(), (from_x - box.x) * per_x, 4) << rect.dump();
    EXPECT_NEAR(rect["y"].get<double>(), (from_y - box.y) * per_y, 4) << rect.dump();
    EXPECT_NEAR(rect["w"].get<double>(), (to_x - from_x) * per_x, 4) << rect.dump();
    EXPECT_NEAR(rect["h"].get<double>(), (to_y - from_y) * per_y, 4) << rect.dump();

    // The highlight image: the capture's own pixels inside the rectangle, dimmed ones outside, and
    // a footer below.
    const RgbaImage image = decoded_file(m_home.save_dir() / (id + ".highlight.png"));
    ASSERT_EQ(image.width, monitor.width);
    ASSERT_GT(image.height, monitor.height);
    const Bounds inside = inset(Bounds{rect["x"].get<std::int32_t>(), rect["y"].get<std::int32_t>(),
                                       rect["w"].get<std::uint32_t>(), rect["h"].get<std::uint32_t>()},
                                8);
    EXPECT_EQ(pixels_beyond(crop(image, inside), crop(*before, inside), 2), 0u);
    // The test window lies outside the rectangle at its top left corner: its light pixels are darker.
    const Bounds outside{m_other_window.bounds.x + 10, m_other_window.bounds.y + 10, 40, 20};
    const double original = mean_level(*before, outside);
    ASSERT_GT(original, 100.0) << "the test window is not where the scenario put it";
    EXPECT_NEAR(mean_level(image, outside), original * 0.6, 6.0);

    // The page names the highlight pair.
    EXPECT_TRUE(wait_for_text(id + ".highlight.png").has_value());
    EXPECT_TRUE(wait_for_text(id + ".highlight.json").has_value());
}

}  // namespace
}  // namespace tavelmorn::testing
