// Captures taken with the real program's shortcuts on an X11 desktop of two monitors: the screen
// with a Chromium page (pixels, footer, record, address, OCR text, clipboard), the front window of
// another program, a region dragged on the overlay, Escape ending a selection, and the delay with
// its countdown window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "e2e_scenario.h"
#include "support/record_checker.h"

namespace tavelmorn::testing {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;

constexpr const char* k_page = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Evidence page</title>
<style>body { background: #ffffff; color: #000000; font: 48px sans-serif; margin: 40px; }</style></head>
<body><h1>Quarterly ledger</h1><p>Invoice seventeen was paid in cash.</p></body></html>
)";

constexpr const char* k_browser_title = "Evidence page - Chromium";
constexpr const char* k_overlay_hint = "Drag to select a region.";

RgbaImage decoded_file(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    auto image =
        decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return image ? std::move(*image) : RgbaImage{};
}

RgbaImage decoded_bytes(const std::string& bytes) {
    auto image =
        decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return image ? std::move(*image) : RgbaImage{};
}

// Where `part` lies inside `whole` within the first `reach` pixels of each axis; none when nowhere.
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_within(const RgbaImage& whole,
                                                                   const RgbaImage& part,
                                                                   std::uint32_t reach) {
    for (std::uint32_t dy = 0; dy <= reach && dy + part.height <= whole.height; ++dy) {
        for (std::uint32_t dx = 0; dx <= reach && dx + part.width <= whole.width; ++dx) {
            if (differing_pixels(crop(whole, Bounds{static_cast<std::int32_t>(dx),
                                                    static_cast<std::int32_t>(dy), part.width, part.height}),
                                 part) == 0)
                return std::pair{dx, dy};
        }
    }
    return std::nullopt;
}

// The footer under the captured pixels, as the renderer page drew it, read back as text.
std::string footer_text(const RgbaImage& final_image, std::uint32_t captured_height) {
    const RgbaImage footer =
        crop(final_image, Bounds{0, static_cast<std::int32_t>(captured_height), final_image.width,
                                 final_image.height - captured_height});
    auto text = recognise_text(footer, 2);
    return text ? *text : "(no text: " + text.error() + ")";
}

class E2eCapture : public E2eScenario {
  protected:
    // Chromium with accessibility on, showing the page at the first monitor's top left, its page
    // text already on the accessibility bus. False (with the reason in `m_skip`) where it cannot run.
    bool start_chromium() {
        write_file(m_page_dir / "page.html", k_page);
        m_page_path = (m_page_dir / "page.html").string();
        auto browser = start_accessible_chromium(m_page_dir / "profile", m_page_path,
                                                 {"--window-position=0,30", "--window-size=1400,900"});
        if (!browser) {
            m_skip = "Chromium cannot be started here: " + browser.error();
            return false;
        }
        m_other.emplace(std::move(*browser));
        // The page is waited for by its window's title and its painted text, then on the
        // accessibility bus.
        const pid_t pid = m_other->pid();
        const bool shown = wait_until(
            [&] {
                if (!m_other->running()) return true;
                bool titled = false;
                for (const XWindowInfo& w : mapped_windows_of(pid))
                    titled = titled || w.title == k_browser_title;
                if (!titled) return false;
                auto text_area = grab_screen(Bounds{40, 200, 800, 300});
                if (!text_area) return false;
                for (std::size_t i = 0; i < text_area->pixels.size(); i += 4) {
                    if (text_area->pixels[i] < 60) return true;
                }
                return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        if (!shown || !m_other->running()) {
            m_skip = "Chromium did not show the page within 60 s";
            return false;
        }
        // The renderer's tree reaches the accessibility bus a little after the first paint; the
        // capture must find the page's text there.
        const bool exposed = wait_until(
            [&] {
                for (const A11yNode& node : a11y_tree(pid)) {
                    if (node.showing && node.text.find("paid in cash") != std::string::npos) return true;
                }
                return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(250));
        if (!exposed) {
            m_skip = "Chromium did not expose the page on the accessibility bus within 60 s";
            return false;
        }
        return true;
    }

    std::string only_evidence_id() {
        const std::vector<std::string> ids = evidence_ids(m_home.save_dir());
        return ids.size() == 1 ? ids.front() : std::string();
    }

    nlohmann::ordered_json record_of(const std::string& id) {
        return read_record_json(m_home.save_dir() / (id + ".json"));
    }

    TempDir m_page_dir;
    std::string m_page_path;
    std::string m_skip;
};

TEST_F(E2eCapture, TheScreenWithAChromiumPageBecomesAnEvidencePair) {
    m_home.write_settings(ProgramSettings{.captured_by = "  Erika Muster  "});
    if (!start_chromium()) GTEST_SKIP() << m_skip;
    start_program();
    const Bounds monitor = first_monitor();
    // The tray paints the program's icon a moment after embedding it: the screen is taken once it
    // has settled.
    auto before = settled_screen(monitor);
    ASSERT_TRUE(before.has_value()) << before.error();

    move_pointer(monitor.x + 700, monitor.y + 1000);
    ASSERT_TRUE(press_keys("alt+shift+3"));
    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair appeared";
    const std::string id = only_evidence_id();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), id));

    // The monitor's pixels as they were, and under them the footer the renderer page drew.
    const RgbaImage final_image = decoded_file(m_home.save_dir() / (id + ".png"));
    ASSERT_EQ(final_image.width, monitor.width);
    ASSERT_GT(final_image.height, monitor.height);
    const RgbaImage top = crop(final_image, Bounds{0, 0, monitor.width, monitor.height});
    EXPECT_EQ(differing_pixels(top, *before), 0u);
    const std::string footer = footer_text(final_image, monitor.height);
    EXPECT_THAT(footer, HasSubstr("Captured by")) << footer;
    EXPECT_THAT(footer, HasSubstr("Erika Muster")) << footer;

    const nlohmann::ordered_json record = record_of(id);
    EXPECT_EQ(record["mode"], "monitor");
    EXPECT_EQ(record["captured_by"], "Erika Muster");
    EXPECT_EQ(record["source"]["window_title"], k_browser_title);
    EXPECT_EQ(record["source"]["process"]["pid"], m_other->pid());
    EXPECT_EQ(record["url_source"], "address_bar") << record.dump(2);
    // Chromium's address bar shows a local file without its scheme.
    EXPECT_THAT(record["url"].get<std::string>(), AnyOf(Eq(m_page_path), Eq("file://" + m_page_path)));
    EXPECT_THAT(record["ocr_text"].get<std::string>(), HasSubstr("Quarterly ledger"));
    EXPECT_THAT(record["ocr_text"].get<std::string>(), HasSubstr("paid in cash"));
    EXPECT_THAT(record["a11y_text"].get<std::string>(), HasSubstr("Invoice seventeen was paid in cash."));
    EXPECT_EQ(record["monitor"]["bounds"]["width"], monitor.width);

    // The clipboard offers the saved image.
    const std::optional<std::string> targets = clipboard_content("TARGETS");
    ASSERT_TRUE(targets.has_value()) << "nobody owns the clipboard";
    EXPECT_THAT(*targets, HasSubstr("image/png"));
    const std::optional<std::string> clipboard = clipboard_content("image/png");
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(differing_pixels(decoded_bytes(*clipboard), final_image), 0u);
    // Not a copy made again: the very file of the evidence pair.
    EXPECT_TRUE(*clipboard == read_file(m_home.save_dir() / (id + ".png"))) << "the clipboard's PNG differs";
}

TEST_F(E2eCapture, AltShift2CapturesTheFrontWindowOfAnotherProgram) {
    ASSERT_NO_FATAL_FAILURE(show_other_window("Case file 4711", 300, 200));
    start_program();
    // The test window in front again, as the user's window is when the shortcut is pressed, and
    // drawn as the focused window.
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", std::to_string(m_other_window.id)}));
    auto content = settled_screen(m_other_window.bounds);
    ASSERT_TRUE(content.has_value()) << content.error();

    ASSERT_TRUE(press_keys("alt+shift+2"));
    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair appeared";
    const std::string id = only_evidence_id();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), id));
    const nlohmann::ordered_json record = record_of(id);
    EXPECT_EQ(record["mode"], "window");
    EXPECT_EQ(record["source"]["window_title"], "Case file 4711");
    EXPECT_EQ(record["source"]["process"]["pid"], m_other->pid());

    // The window's frame: its content lies inside, within the decorations' width.
    const RgbaImage final_image = decoded_file(m_home.save_dir() / (id + ".png"));
    EXPECT_GE(final_image.width, content->width);
    EXPECT_LE(final_image.width, content->width + 20);
    EXPECT_TRUE(find_within(final_image, *content, 40).has_value())
        << "the window's pixels are not in the capture";
}

TEST_F(E2eCapture, AltShift1WithADragOnTheOverlayCapturesTheRegion) {
    start_program();
    const Bounds monitor = first_monitor();
    auto before = settled_screen(monitor);
    ASSERT_TRUE(before.has_value()) << before.error();

    ASSERT_TRUE(press_keys("alt+shift+1"));
    // One overlay per monitor, each covering it.
    ASSERT_TRUE(wait_until(
        [&] {
            std::size_t covering = 0;
            for (const XWindowInfo& w : mapped_windows_of(m_run->pid())) {
                for (const Bounds& m : m_desktop->monitors()) covering += w.bounds == m ? 1 : 0;
            }
            return covering == m_desktop->monitors().size();
        },
        std::chrono::seconds(20)))
        << "the overlays did not cover the monitors";
    // The overlay page has to be loaded before it takes the drag.
    ASSERT_TRUE(m_run->wait_for_page_text(k_overlay_hint).has_value()) << "the overlay page never loaded";
    ASSERT_TRUE(drag(monitor.x + 200, monitor.y + 150, monitor.x + 700, monitor.y + 450));

    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair appeared";
    const std::string id = only_evidence_id();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), id));
    EXPECT_EQ(record_of(id)["mode"], "region");
    // The frozen screen's pixels of the dragged rectangle.
    const RgbaImage final_image = decoded_file(m_home.save_dir() / (id + ".png"));
    ASSERT_EQ(final_image.width, 500u);
    ASSERT_GT(final_image.height, 300u);
    EXPECT_EQ(differing_pixels(crop(final_image, Bounds{0, 0, 500, 300}),
                               crop(*before, Bounds{200, 150, 500, 300})),
              0u);
}

TEST_F(E2eCapture, EscapeEndsTheRegionSelectionWithoutACapture) {
    start_program();
    ASSERT_TRUE(press_keys("alt+shift+1"));
    ASSERT_TRUE(
        wait_until([&] { return mapped_windows_of(m_run->pid()).size() >= m_desktop->monitors().size(); },
                   std::chrono::seconds(20)))
        << "the overlays never showed";
    ASSERT_TRUE(m_run->wait_for_page_text(k_overlay_hint).has_value()) << "the overlay page never loaded";
    ASSERT_TRUE(press_keys("Escape"));
    EXPECT_TRUE(
        wait_until([&] { return mapped_windows_of(m_run->pid()).size() == 0; }, std::chrono::seconds(20)))
        << "the overlays stayed";
    // The capture has ended once the status line is back; nothing was saved by then.
    EXPECT_EQ(m_run->wait_for_tray_status("Ready"), std::optional<std::string>("Ready"));
    EXPECT_TRUE(list_names(m_home.save_dir()).empty());
}

TEST_F(E2eCapture, WithTheDelayTheCountdownWindowShowsThenTheScreenIsCaptured) {
    m_home.write_settings(ProgramSettings{.delay = true});
    start_program();
    const Bounds monitor = first_monitor();
    auto before = settled_screen(monitor);
    ASSERT_TRUE(before.has_value()) << before.error();
    move_pointer(monitor.x + 600, monitor.y + 500);
    ASSERT_TRUE(press_keys("alt+shift+3"));
    const auto pressed = std::chrono::steady_clock::now();

    // A small window centred on the pointer's monitor counts down, and nothing is saved meanwhile.
    std::optional<XWindowInfo> countdown;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const XWindowInfo& w : mapped_windows_of(m_run->pid())) {
                if (w.bounds.width < 400 && w.bounds.height < 400 && !w.override_redirect) countdown = w;
            }
            return countdown.has_value();
        },
        std::chrono::seconds(3)))
        << "no countdown window";
    const int centre_x = countdown->bounds.x + static_cast<int>(countdown->bounds.width) / 2;
    const int centre_y = countdown->bounds.y + static_cast<int>(countdown->bounds.height) / 2;
    EXPECT_NEAR(centre_x, monitor.x + static_cast<int>(monitor.width) / 2, 2);
    EXPECT_NEAR(centre_y, monitor.y + static_cast<int>(monitor.height) / 2, 2);
    EXPECT_TRUE(evidence_ids(m_home.save_dir()).empty());

    ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair after the countdown";
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(3));
    const std::string id = only_evidence_id();
    EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), id));
    EXPECT_EQ(record_of(id)["mode"], "monitor");
    // The program's own window was hidden before the pixels were taken: the capture shows the
    // screen as it was before the countdown.
    const RgbaImage final_image = decoded_file(m_home.save_dir() / (id + ".png"));
    ASSERT_EQ(final_image.width, monitor.width);
    const Bounds shown_at{countdown->bounds.x - monitor.x, countdown->bounds.y - monitor.y,
                          countdown->bounds.width, countdown->bounds.height};
    EXPECT_EQ(differing_pixels(crop(final_image, shown_at), crop(*before, shown_at)), 0u);
}

}  // namespace
}  // namespace tavelmorn::testing
