#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavelmorn::testing {

// One run of text lines drawn from (x, y) downwards with one font.
struct TextBlock {
    int x = 0;
    int y = 0;
    double font_px = 16.0;
    std::string font_family = "DejaVu Sans";
    std::vector<std::string> lines;
};

// Black text on a white page, as a PNG; an empty list when drawing or encoding failed.
std::vector<std::uint8_t> render_text_png(int width, int height, const std::vector<TextBlock>& blocks);

// A screenshot-like page packed with German and English text: a title bar, a side bar, a tool bar
// and two columns of paragraphs, at a scale that grows with the height (1080 lines -> 1, 2160 -> 2).
// The same size always gives the same image.
std::vector<std::uint8_t> render_dense_screen_png(int width, int height);

// The sentences of the dense screen's paragraphs, each drawn whole on a line of its own: a check of
// how many lines a recogniser got exactly right.
std::vector<std::string> dense_screen_sentences();

}  // namespace tavelmorn::testing
