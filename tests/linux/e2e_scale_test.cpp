// The program on one monitor at 100 %, 150 % and 200 % (Xft.dpi alone, as KDE and others set it,
// and with GDK_SCALE=2 as well): the overlay shows the frozen screen at full resolution, a drag of
// N physical pixels gives an image N pixels wide, the record names the scale, and the settings
// window, the preview and the countdown lay out their pages as at 100 %, only sharper.
//
// Each scenario starts a desktop of its own with its own size and resources, so each runs in a
// process of its own (ctest runs every test so); the accessibility client of a process stays on
// the first desktop's bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e_desktop.h"
#include "e2e_screen_check.h"
#include "support/record_checker.h"
#include "text_image.h"

namespace tavelmorn::testing {
namespace {

constexpr const char* k_preview_title = "Tavelmorn Screenshot";
constexpr const char* k_countdown_title = "Tavelmorn Screenshot countdown";
constexpr const char* k_settings_title = "Tavelmorn Screenshot settings";
// The overlay page's shade over the frozen image.
constexpr double k_shade = 0.3;

struct DesktopScale {
    const char* name;
    int width;
    int height;
    int xft_dpi;
    bool gdk_scale_2;
    double scale_factor;
};

RgbaImage decoded_file(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    auto image =
        decode_png_rgba8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return image ? std::move(*image) : RgbaImage{};
}

class E2eScale : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure() && m_run) {
            std::cerr << "---- what the scenario saw\nscreenshot: " << save_screenshot(m_name + "-failed")
                      << "\nprogram log:\n"
                      << m_run->log() << "\naccessible tree:\n"
                      << a11y_dump(a11y_tree(m_run->pid())) << "----\n";
        }
        m_run.reset();
        m_desktop.reset();
    }

    // The first showing node with extents of the program's accessible tree that passes `match`,
    // waited for.
    std::optional<A11yNode> wait_for_node(const std::function<bool(const A11yNode&)>& match) {
        std::optional<A11yNode> found;
        wait_until(
            [&] {
                for (const A11yNode& node : a11y_tree(m_run->pid())) {
                    if (node.showing && node.extents && node.extents->width > 0 && match(node)) {
                        found = node;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(200));
        return found;
    }

    void run_at(const DesktopScale& scale) {
        m_name = std::string("E2eScale-") + scale.name;
        auto desktop = E2eDesktop::start(E2eDesktopOptions{
            .width = scale.width, .height = scale.height, .monitors = 1, .xft_dpi = scale.xft_dpi});
        ASSERT_TRUE(desktop.has_value()) << desktop.error();
        m_desktop = std::move(*desktop);
        const std::vector<std::uint8_t> screen_png = render_dense_screen_png(scale.width, scale.height);
        auto screen = decode_png_rgba8(screen_png);
        ASSERT_TRUE(screen.has_value());
        ASSERT_TRUE(show_on_root(*screen));
        move_pointer(40, scale.height - 40);

        auto run = ProgramRun::start(
            m_home, {},
            scale.gdk_scale_2 ? std::vector<std::string>{"GDK_SCALE=2"} : std::vector<std::string>{});
        ASSERT_TRUE(run.has_value()) << run.error();
        m_run = std::move(*run);
        ASSERT_TRUE(m_run->wait_for_tray_icon().has_value()) << "the tray never embedded the icon";
        // The settings window: 560 x 640 logical pixels, its labels each on one line. Its menu item
        // is activated through the accessible tree: at GDK_SCALE=2 the item's accessible extents are
        // in GTK's units, not in the pixels a pointer clicks.
        bool activated = false;
        for (const A11yNode& item : m_run->open_tray_menu()) {
            if (item.name == "Settings…") activated = a11y_activate(item);
        }
        ASSERT_TRUE(activated) << "the tray menu's settings item could not be activated";
        std::vector<XWindowInfo> settings;
        ASSERT_TRUE(wait_until([&] { return !(settings = m_run->windows_titled(k_settings_title)).empty(); },
                               std::chrono::seconds(20)))
            << "the settings window never showed";
        EXPECT_NEAR(settings.front().bounds.width, 560 * scale.scale_factor, 2.0);
        EXPECT_NEAR(settings.front().bounds.height, 640 * scale.scale_factor, 2.0);
        {
            const std::optional<A11yNode> page =
                wait_for_node([](const A11yNode& n) { return n.role == "document web"; });
            ASSERT_TRUE(page.has_value()) << "the settings page is not in the accessible tree";
            const double physical = static_cast<double>(settings.front().bounds.width) / page->extents->width;
            const std::optional<A11yNode> label = wait_for_node(
                [](const A11yNode& n) { return n.role == "label" && n.text == "Name / initials"; });
            ASSERT_TRUE(label.has_value()) << "the name field's label is not shown";
            // One line of the page's 13px text is under 20 CSS pixels high.
            EXPECT_LT(label->extents->height * physical, 24 * scale.scale_factor)
                << "\"Name / initials\" is not on one line";
        }
        save_screenshot(m_name + "-settings");
        ASSERT_TRUE(request_window_close(settings.front().id));
        ASSERT_TRUE(wait_until([&] { return m_run->windows_titled(k_settings_title).empty(); },
                               std::chrono::seconds(10)));

        const Bounds monitor{0, 0, static_cast<std::uint32_t>(scale.width),
                             static_cast<std::uint32_t>(scale.height)};
        auto before = grab_screen(monitor);
        ASSERT_TRUE(before.has_value()) << before.error();

        // The overlay covers the monitor and shows the frozen screen under its shade, pixel for
        // pixel: the image is drawn at the monitor's full resolution, neither scaled nor cut.
        ASSERT_TRUE(press_keys("alt+shift+1"));
        const Bounds middle{scale.width / 4, scale.height / 4, static_cast<std::uint32_t>(scale.width / 2),
                            static_cast<std::uint32_t>(scale.height / 2)};
        const RgbaImage middle_before = crop(*before, middle);
        ASSERT_TRUE(wait_until(
            [&] {
                bool covered = false;
                for (const XWindowInfo& w : mapped_windows_of(m_run->pid())) covered |= w.bounds == monitor;
                if (!covered) return false;
                auto now = grab_screen(middle);
                return now && shaded_match(middle_before, *now, k_shade) > 0.99;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50)))
            << "the overlay never showed the frozen screen";
        save_screenshot(m_name + "-overlay");
        // Below the hint pill the whole monitor is the frozen screen, edges included.
        const Bounds below_hint{0, static_cast<std::int32_t>(100 * scale.scale_factor), monitor.width,
                                monitor.height - static_cast<std::uint32_t>(100 * scale.scale_factor)};
        auto overlay = grab_screen(below_hint);
        ASSERT_TRUE(overlay.has_value());
        EXPECT_GT(shaded_match(crop(*before, below_hint), *overlay, k_shade), 0.999);

        // A drag of 960 x 540 physical pixels gives an image of exactly those pixels of the screen.
        constexpr int from_x = 200;
        constexpr int from_y = 300;
        ASSERT_TRUE(drag(from_x, from_y, from_x + 960, from_y + 540));
        ASSERT_TRUE(wait_for_evidence(m_home.save_dir(), 1)) << "no evidence pair appeared";
        const std::vector<std::string> ids = evidence_ids(m_home.save_dir());
        ASSERT_EQ(ids.size(), 1u);
        const std::string id = ids.front();
        EXPECT_TRUE(check_evidence_pair(m_home.save_dir(), id));
        const RgbaImage image = decoded_file(m_home.save_dir() / (id + ".png"));
        ASSERT_EQ(image.width, 960u);
        ASSERT_GT(image.height, 540u);
        EXPECT_EQ(differing_pixels(crop(image, Bounds{0, 0, 960, 540}),
                                   crop(*before, Bounds{from_x, from_y, 960, 540})),
                  0u);
        const nlohmann::ordered_json record = read_record_json(m_home.save_dir() / (id + ".json"));
        ASSERT_TRUE(record.is_object());
        EXPECT_DOUBLE_EQ(record["monitor"]["scale_factor"].get<double>(), scale.scale_factor);

        // The preview window: 760 x 600 logical pixels, its page laid out as at 100 %. Text drawn
        // too large wraps, a character per line at worst, and its box grows taller.
        std::vector<XWindowInfo> previews;
        ASSERT_TRUE(wait_until([&] { return !(previews = m_run->windows_titled(k_preview_title)).empty(); },
                               std::chrono::seconds(30)))
            << "the preview window never showed";
        const Bounds window = previews.front().bounds;
        EXPECT_NEAR(window.width, 760 * scale.scale_factor, 2.0);
        EXPECT_NEAR(window.height, 600 * scale.scale_factor, 2.0);
        const std::optional<A11yNode> page =
            wait_for_node([](const A11yNode& n) { return n.role == "document web"; });
        ASSERT_TRUE(page.has_value()) << "the preview page is not in the accessible tree";
        // Accessible extents come in GTK's units, which are physical pixels over GDK's window scale.
        const double physical = static_cast<double>(window.width) / page->extents->width;
        // A line of a file name is 11px/1.45 (16 CSS pixels); "Saved in" is a 13px/1.4 line above one.
        const double name_line = 16 * scale.scale_factor;
        for (const std::string& name : {id + ".png", id + ".json", m_home.save_dir().string()}) {
            const std::optional<A11yNode> node =
                wait_for_node([&](const A11yNode& n) { return n.text == name; });
            ASSERT_TRUE(node.has_value()) << name << " is not shown";
            EXPECT_LT(node->extents->height * physical, 1.5 * name_line) << name << " is not on one line";
        }
        const std::optional<A11yNode> saved_in =
            wait_for_node([](const A11yNode& n) { return n.text.starts_with("Saved in\n"); });
        ASSERT_TRUE(saved_in.has_value()) << "\"Saved in\" is not shown";
        EXPECT_LT(saved_in->extents->height * physical, (18.2 + 1) * scale.scale_factor + 1.5 * name_line)
            << "\"Saved in\" and its folder are not on a line each";
        save_screenshot(m_name + "-preview");

        // With the delay, the countdown window is a 120 x 120 logical square on the monitor's
        // centre, and its page draws its ring and number inside it.
        m_home.write_settings(ProgramSettings{.delay = true});
        ASSERT_TRUE(press_keys("alt+shift+3"));
        std::vector<XWindowInfo> countdowns;
        ASSERT_TRUE(
            wait_until([&] { return !(countdowns = m_run->windows_titled(k_countdown_title)).empty(); },
                       std::chrono::seconds(10)))
            << "no countdown window";
        const Bounds square = countdowns.front().bounds;
        EXPECT_NEAR(square.width, 120 * scale.scale_factor, 2.0);
        EXPECT_NEAR(square.height, 120 * scale.scale_factor, 2.0);
        EXPECT_NEAR(square.x + square.width / 2.0, scale.width / 2.0, 2.0);
        EXPECT_NEAR(square.y + square.height / 2.0, scale.height / 2.0, 2.0);
        EXPECT_TRUE(wait_until(
            [&] {
                auto pixels = grab_screen(square);
                return pixels && flat_share(*pixels) < 0.95;
            },
            std::chrono::seconds(3), std::chrono::milliseconds(50)))
            << "the countdown page drew nothing";
        save_screenshot(m_name + "-countdown");
        EXPECT_TRUE(wait_for_evidence(m_home.save_dir(), 2)) << "no evidence pair after the countdown";
    }

    std::string m_name;
    std::unique_ptr<E2eDesktop> m_desktop;
    ProgramHome m_home;
    std::unique_ptr<ProgramRun> m_run;
};

TEST_F(E2eScale, At100Percent) {
    run_at({"100", 1920, 1080, 0, false, 1.0});
}

TEST_F(E2eScale, At150PercentFromXftDpi) {
    run_at({"150", 2880, 1620, 144, false, 1.5});
}

TEST_F(E2eScale, At200PercentFromXftDpi) {
    run_at({"200", 3840, 2160, 192, false, 2.0});
}

TEST_F(E2eScale, At200PercentFromXftDpiWithGdkScale2) {
    run_at({"200-gdk", 3840, 2160, 192, true, 2.0});
}

}  // namespace
}  // namespace tavelmorn::testing
