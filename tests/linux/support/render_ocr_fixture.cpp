// Draws the OCR fixture of the Linux tests: German lines (umlauts and ß) above English ones.
// Run once and commit its output: tavelmorn-render-ocr-fixture tests/linux/fixtures/ocr_de_en.png
#include <cstdio>
#include <fstream>

#include "text_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    using tavelmorn::testing::TextBlock;
    const std::vector<TextBlock> blocks = {
        TextBlock{.x = 40,
                  .y = 30,
                  .font_px = 26,
                  .lines = {"Größe und Maß der Straße", "Übergabe der Schlüssel für das Büro",
                            "Öffnungszeiten: täglich außer sonntags"}},
        TextBlock{
            .x = 40,
            .y = 200,
            .font_px = 26,
            .lines = {"The quick brown fox jumps over the lazy dog", "Evidence captured on Monday morning"}},
    };
    const std::vector<std::uint8_t> png = tavelmorn::testing::render_text_png(900, 320, blocks);
    if (png.empty()) {
        std::fprintf(stderr, "drawing failed\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return out ? 0 : 1;
}
