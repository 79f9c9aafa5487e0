// The desktop's scale as GTK reads it, from the environment, the XSETTINGS manager and Xft.dpi, and
// the zoom that makes a CSS pixel one logical pixel beside what WebKitGTK does on its own.
#include "platform/linux/desktop_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavelmorn::linux_backend {
namespace {

// Checks the scale arithmetic and the XSETTINGS decoding on values written out in the tests, so no
// desktop or settings manager is needed. The first two tests walk tables: one turns combinations
// of sources into a window scale, a text resolution and a scale factor, the other turns such a
// factor and GTK's own values into a web view zoom. The last test builds a property byte by byte
// with a small chained builder, whose result is complete only after done(), and hands it to the
// parser whole, cut short and with an altered type.
TEST(DesktopScale, WindowScaleAndTextResolutionGiveTheScaleFactor) {
    struct Case {
        const char* what;
        DesktopScaleSources sources;
        int window_scale;
        double text_dpi;
        double scale_factor;
    };
    // In these rows the factor is the larger of window_scale and text_dpi / 96, not their product:
    // window scale 2 with 192 dpi gives 2.0, not 4.0. XSETTINGS resolutions are in 1024ths of a
    // dpi, so 120 * 1024 is read as 120 and gives 1.25.
    const Case cases[] = {
        {"nothing set", {}, 1, 96.0, 1.0},
        {"Xft.dpi 144 (150 %)", {.xft_dpi = 144.0}, 1, 144.0, 1.5},
        {"Xft.dpi 192 (200 %)", {.xft_dpi = 192.0}, 1, 192.0, 2.0},
        {"Xft.dpi 192 with GDK_SCALE=2", {.gdk_scale = "2", .xft_dpi = 192.0}, 2, 192.0, 2.0},
        {"GDK_SCALE=2 alone", {.gdk_scale = "2"}, 2, 96.0, 2.0},
        {"GDK_SCALE=2 and GDK_DPI_SCALE=0.5 at Xft.dpi 192",
         {.gdk_scale = "2", .gdk_dpi_scale = "0.5", .xft_dpi = 192.0},
         2,
         96.0,
         2.0},
        {"GNOME at 200 %: XSETTINGS scale 2, unscaled 96 dpi",
         {.xsettings_window_scale = 2,
          .xsettings_dpi_1024 = 192 * 1024,
          .xsettings_unscaled_dpi_1024 = 96 * 1024,
          .xft_dpi = 192.0},
         2,
         96.0,
         2.0},
        {"GDK_SCALE wins over the XSETTINGS scale and its unscaled dpi",
         {.gdk_scale = "1",
          .xsettings_window_scale = 2,
          .xsettings_dpi_1024 = 144 * 1024,
          .xsettings_unscaled_dpi_1024 = 72 * 1024},
         1,
         144.0,
         1.5},
        {"XSETTINGS Xft/DPI wins over the resource",
         {.xsettings_dpi_1024 = 120 * 1024, .xft_dpi = 192.0},
         1,
         120.0,
         1.25},
        {"a GDK_SCALE that is no positive integer is not set",
         {.gdk_scale = "1.5", .gdk_dpi_scale = "x", .xft_dpi = 144.0},
         1,
         144.0,
         1.5},
        {"zero and negative values are not set",
         {.gdk_scale = "0", .xsettings_window_scale = -1, .xsettings_dpi_1024 = 0, .xft_dpi = -96.0},
         1,
         96.0,
         1.0},
    };
    for (const Case& c : cases) {
        const DesktopScale scale = desktop_scale(c.sources);
        EXPECT_EQ(scale.window_scale, c.window_scale) << c.what;
        EXPECT_DOUBLE_EQ(scale.text_dpi, c.text_dpi) << c.what;
        EXPECT_DOUBLE_EQ(scale.scale_factor, c.scale_factor) << c.what;
    }
}

TEST(DesktopScale, ZoomMakesACssPixelOneLogicalPixel) {
    struct Case {
        double scale_factor;
        int gtk_window_scale;
        double gtk_text_dpi;
        double zoom;
    };
    // The zoom is scale_factor divided by what GTK's values already enlarge: 2.0 / (2 * 192 / 96)
    // = 0.5.
    const Case cases[] = {
        {1.0, 1, 96.0, 1.0},
        // Xft.dpi alone: WebKit zooms by the text resolution itself.
        {1.5, 1, 144.0, 1.0},
        {2.0, 1, 192.0, 1.0},
        // GDK_SCALE=2 and Xft.dpi 192: WebKit would draw a CSS pixel as 4 physical pixels.
        {2.0, 2, 192.0, 0.5},
        {2.0, 2, 96.0, 1.0},
        // GTK without a known resolution (-1) counts as 96 dpi.
        {1.0, 1, -1.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(web_view_zoom(c.scale_factor, c.gtk_window_scale, c.gtk_text_dpi), c.zoom)
            << c.scale_factor << " " << c.gtk_window_scale << " " << c.gtk_text_dpi;
        // What WebKit draws then: one CSS pixel is scale_factor physical pixels.
        const double dpi = c.gtk_text_dpi > 0 ? c.gtk_text_dpi : 96.0;
        // Checks the table itself as well as the function, since it multiplies back from the
        // expected zoom: 2 * 192 / 96 * 0.5 = 2.0.
        EXPECT_DOUBLE_EQ(c.gtk_window_scale * dpi / 96.0 * c.zoom, c.scale_factor);
    }
}

// An XSETTINGS property as a settings manager writes it.
class XsettingsBytes {
  public:
    // The header takes 12 bytes: the byte order mark with three unused bytes, the serial and the
    // count. The first setting therefore starts at offset 12.
    explicit XsettingsBytes(bool big_endian) : m_big(big_endian) {
        m_bytes = {static_cast<std::uint8_t>(big_endian ? 1 : 0), 0, 0, 0};
        card(7, 4);  // serial
        card(0, 4);  // count, set by done()
    }
    XsettingsBytes& integer(const std::string& name, std::int32_t value) {
        head(0, name);
        card(static_cast<std::uint32_t>(value), 4);
        ++m_count;
        return *this;
    }
    // The length written is that of the text without its padding; a reader has to round it up to
    // four to find the next setting.
    XsettingsBytes& text(const std::string& name, const std::string& value) {
        head(1, name);
        card(static_cast<std::uint32_t>(value.size()), 4);
        padded(value);
        ++m_count;
        return *this;
    }
    XsettingsBytes& colour(const std::string& name) {
        head(2, name);
        for (int i = 0; i < 4; ++i) card(0xffff, 2);
        ++m_count;
        return *this;
    }
    // The count is known only now, so it is written over the zero at offset 8, in the property's
    // byte order. This happens in a copy, which leaves the builder usable.
    std::vector<std::uint8_t> done() {
        std::vector<std::uint8_t> out = m_bytes;
        for (int i = 0; i < 4; ++i)
            out[8 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(m_count >> (8 * (m_big ? 3 - i : i)));
        return out;
    }

  private:
    // Writes the low `bytes` bytes of the value. 196608 is 0x00030000, so four bytes come out as
    // 00 00 03 00 in little endian and 00 03 00 00 in big endian.
    void card(std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (m_big ? bytes - 1 - i : i))));
    }
    // Pads the whole buffer, not the text alone. The two agree because each text starts at a
    // multiple of four: the seven bytes of "Xft/DPI" get one zero.
    void padded(const std::string& text) {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
    }
    // Type, unused byte and two-byte name length make four bytes, which keeps the name aligned for
    // padded().
    void head(std::uint8_t type, const std::string& name) {
        m_bytes.push_back(type);
        m_bytes.push_back(0);
        card(static_cast<std::uint32_t>(name.size()), 2);
        padded(name);
        card(3, 4);  // last change serial
    }
    bool m_big;
    std::uint32_t m_count = 0;
    std::vector<std::uint8_t> m_bytes;
};

TEST(DesktopScale, XsettingsIntegersInBothByteOrdersBesideTextsAndColours) {
    for (const bool big : {false, true}) {
        // The text and the colour stand before integers, so a wrong step over either would lose or
        // garble the settings behind it.
        const std::vector<std::uint8_t> bytes = XsettingsBytes(big)
                                                    .text("Net/ThemeName", "Adwaita")
                                                    .integer("Gdk/WindowScalingFactor", 2)
                                                    .colour("Gtk/Colour")
                                                    .integer("Xft/DPI", 196608)
                                                    .integer("Gdk/UnscaledDPI", 98304)
                                                    .done();
        const auto settings = xsettings_integers(bytes);
        ASSERT_TRUE(settings.has_value()) << big;
        EXPECT_EQ(settings->size(), 3u);
        EXPECT_EQ(settings->at("Gdk/WindowScalingFactor"), 2);
        EXPECT_EQ(settings->at("Xft/DPI"), 196608);
        EXPECT_EQ(settings->at("Gdk/UnscaledDPI"), 98304);

        // A property cut anywhere inside a setting is not read at all.
        for (std::size_t cut = 12; cut < bytes.size(); cut += 3) {
            // The first cut keeps just the header, which still announces five settings. Steps of
            // three also end parts off the four-byte grid.
            const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
            EXPECT_FALSE(xsettings_integers(part).has_value()) << cut;
        }
    }
    EXPECT_FALSE(xsettings_integers({}).has_value());
    std::vector<std::uint8_t> unknown_type = XsettingsBytes(false).integer("Xft/DPI", 1).done();
    // Offset 12 is the first setting's type byte; 7 is none of the types 0, 1 and 2 that the
    // builder writes.
    unknown_type[12] = 7;
    EXPECT_FALSE(xsettings_integers(unknown_type).has_value());
}

}  // namespace
}  // namespace tavelmorn::linux_backend
