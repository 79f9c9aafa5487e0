/*
 * Draws text pages with Cairo and Pango and encodes them as PNG in memory. Both renderers fill one
 * Page, which owns the surface, the drawing context and a text layout that is set anew for each
 * line. The plain renderer moves down by the height Pango reports, while the dense one steps by
 * fixed distances scaled to the page height. Drawing calls report no errors; the context remembers
 * them, so both renderers ask ok() once, after the last call and before encoding.
 */
#include "text_image.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <memory>
#include <string_view>

namespace tavelmorn::testing {
namespace {

// Lets unique_ptr give each C handle back through its own library's release call; a null handle
// never reaches a deleter.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;
using Font = std::unique_ptr<PangoFontDescription, FontDeleter>;

// Cairo delivers the encoded PNG in chunks; closure is the vector that png() passes, and each
// chunk is added at its end.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

class Page {
  public:
    Page(int width, int height)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
          m_cr(cairo_create(m_surface.get())),
          m_layout(pango_cairo_create_layout(m_cr.get())) {
        // A new RGB24 surface is all zeros, which is black, so the page is painted white before
        // anything else.
        fill(0, 0, width, height, 1.0, 1.0, 1.0);
    }

    void fill(double x, double y, double w, double h, double r, double g, double b) {
        cairo_set_source_rgb(m_cr.get(), r, g, b);
        cairo_rectangle(m_cr.get(), x, y, w, h);
        cairo_fill(m_cr.get());
    }

    // Draws one line of text with its top at y; returns the line's height in pixels.
    int text(double x, double y, std::string_view family, double px, std::string_view line, double grey = 0.1,
             bool bold = false) {
        Font font(pango_font_description_new());
        pango_font_description_set_family(font.get(), std::string(family).c_str());
        // Pango counts 1024 units to the pixel, so 14 px becomes 14336. An absolute size ignores
        // the screen's dots per inch, which would otherwise change the image between machines.
        pango_font_description_set_absolute_size(font.get(), px * PANGO_SCALE);
        if (bold) pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(m_layout.get(), font.get());
        // The length is in bytes of UTF-8 and must be given, since a string_view need not end in a
        // null.
        pango_layout_set_text(m_layout.get(), line.data(), static_cast<int>(line.size()));
        cairo_set_source_rgb(m_cr.get(), grey, grey, grey);
        cairo_move_to(m_cr.get(), x, y);
        pango_cairo_show_layout(m_cr.get(), m_layout.get());
        int w = 0;
        int h = 0;
        // This is the logical size, which includes the font's ascent and descent, not just the
        // inked pixels.
        pango_layout_get_pixel_size(m_layout.get(), &w, &h);
        return h;
    }

    std::vector<std::uint8_t> png() {
        cairo_surface_flush(m_surface.get());
        std::vector<std::uint8_t> out;
        // A failed encoding drops the chunks gathered so far, so no truncated PNG gets out.
        if (cairo_surface_write_to_png_stream(m_surface.get(), append_bytes, &out) != CAIRO_STATUS_SUCCESS)
            return {};
        return out;
    }

    // A context keeps its first error and ignores later drawing, so one check covers all calls
    // before it. A surface that could not be created shows up here as well.
    bool ok() const { return cairo_status(m_cr.get()) == CAIRO_STATUS_SUCCESS; }

  private:
    // Each member is made from the one above it, so this order must stay; destruction runs the
    // other way round.
    Surface m_surface;
    Context m_cr;
    Layout m_layout;
};

constexpr std::array<std::string_view, 16> k_sentences = {
    "Die Straße vor dem Gebäude wurde im März für größere Fahrzeuge gesperrt.",
    "The quarterly report lists every invoice that was paid after its due date.",
    "Übermäßige Gebühren müssen innerhalb von vierzehn Tagen erstattet werden.",
    "Please confirm the delivery address before the parcel leaves the warehouse.",
    "Der Prüfer öffnete die Akte und notierte die Höhe der ausstehenden Beträge.",
    "Screenshots of the conversation were attached to the complaint on Monday.",
    "Schöne Grüße aus Köln, wir melden uns nach der Sitzung am Donnerstag.",
    "The contract ends on 31 December unless either party gives written notice.",
    "Für Rückfragen steht Ihnen unser Kundendienst werktags zur Verfügung.",
    "Account 4711-0815 was opened by the applicant with a passport as proof.",
    "Bitte prüfen Sie die Angaben zur Bankverbindung und zum Verwendungszweck.",
    "A second reminder was sent by e-mail because the first one bounced back.",
    "Das Protokoll der Versammlung enthält die Beschlüsse über den Haushalt.",
    "The court asked for the original files together with their hash values.",
    "Äußerst dringend: die Frist für den Widerspruch läuft morgen um zwölf ab.",
    "Order #20931 shipped from Hamburg and will arrive within three workdays.",
};

constexpr std::array<std::string_view, 10> k_menu = {
    "Posteingang", "Inbox",    "Entwürfe", "Sent items", "Archiv",
    "Spam",        "Kontakte", "Calendar", "Aufgaben",   "Settings",
};

// Even numbers pair the German word with a German topic, odd ones the English: 5 gives "Section 6:
// Shipping and returns".
std::string fmt_heading(int n) {
    constexpr std::array<std::string_view, 4> k_topics = {"Zahlungsverkehr", "Shipping and returns",
                                                          "Schriftverkehr", "Account history"};
    return (n % 2 == 0 ? "Abschnitt " : "Section ") + std::to_string(n + 1) + ": " +
           std::string(k_topics[static_cast<std::size_t>(n) % k_topics.size()]);
}

}  // namespace

std::vector<std::uint8_t> render_text_png(int width, int height, const std::vector<TextBlock>& blocks) {
    Page page(width, height);
    for (const TextBlock& block : blocks) {
        double y = block.y;
        for (const std::string& line : block.lines) {
            // The gap between lines is half the font size, so 20 px type leaves 10 px below each
            // line's logical height.
            y += page.text(block.x, y, block.font_family, block.font_px, line) + block.font_px * 0.5;
        }
    }
    if (!page.ok()) return {};
    return page.png();
}

std::vector<std::string> dense_screen_sentences() {
    return {k_sentences.begin(), k_sentences.end()};
}

std::vector<std::uint8_t> render_dense_screen_png(int width, int height) {
    Page page(width, height);
    // Every distance below is meant for 1080 rows and multiplied by s.
    const double s = height / 1080.0;
    const double body_px = 14.0 * s;
    const double line_step = body_px * 1.55;

    // Title bar and tool bar.
    page.fill(0, 0, width, 34 * s, 0.86, 0.87, 0.89);
    page.text(12 * s, 8 * s, "DejaVu Sans", 13 * s, "Beweismittel – Posteingang – Mail Client", 0.15, true);
    page.fill(0, 34 * s, width, 40 * s, 0.95, 0.95, 0.96);
    page.text(12 * s, 45 * s, "DejaVu Sans", 13 * s,
              "Datei   Bearbeiten   Ansicht   Nachricht   Extras   Hilfe        Search mail and people", 0.2);

    // Side bar with folders.
    const double side_w = 230 * s;
    page.fill(0, 74 * s, side_w, height - 74 * s, 0.93, 0.94, 0.96);
    double y = 90 * s;
    for (int i = 0; y < height - 30 * s; ++i) {
        const auto name = k_menu[static_cast<std::size_t>(i) % k_menu.size()];
        // The count is 3 plus (i * 7) modulo 40: row 6 shows 3 + 2 = 5.
        page.text(20 * s, y, "DejaVu Sans", 14 * s,
                  std::string(name) + "  (" + std::to_string(3 + i * 7 % 40) + ")", 0.15);
        y += 30 * s;
    }

    // Two columns of paragraphs; every few lines a heading in bold.
    const double gap = 40 * s;
    // Gaps lie left of, between and right of the columns. At 1920 × 1080 each is 785 px wide,
    // starting at 270 and 1095. The page must be wider than the side bar and the three gaps
    // together.
    const double col_w = (width - side_w - 3 * gap) / 2;
    std::size_t sentence = 0;
    for (int col = 0; col < 2; ++col) {
        const double x = side_w + gap + col * (col_w + gap);
        y = 95 * s;
        int row = 0;
        // A heading moves y by 1.5 steps before the sentence is drawn; the margin of two steps
        // keeps that sentence's top on the page.
        while (y < height - 2 * line_step) {
            if (row % 9 == 0) {
                page.text(x, y, "DejaVu Sans", 17 * s, fmt_heading(row / 9 + col * 10), 0.05, true);
                y += line_step * 1.5;
            }
            // Clip the sentence to the column: UI lines are rarely wider than their pane.
            std::string line(k_sentences[sentence % k_sentences.size()]);
            // Estimates 0.56 of the font size per byte: 785 px at 14 px type allows 100, more than
            // the longest sentence, so all stay whole. Narrower columns shorten them.
            const std::size_t max_chars = static_cast<std::size_t>(col_w / (body_px * 0.56));
            if (line.size() > max_chars) {
                std::size_t cut = line.rfind(' ', max_chars);
                line.resize(cut == std::string::npos ? max_chars : cut);
            }
            page.text(x, y, "DejaVu Sans", body_px, line, 0.12);
            y += line_step;
            ++sentence;
            ++row;
        }
    }
    if (!page.ok()) return {};
    return page.png();
}

}  // namespace tavelmorn::testing
