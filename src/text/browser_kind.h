#pragma once

#include <cstdint>
#include <string_view>

namespace tavelmorn {

// The browser family of a source executable. Only "not a browser" against every other value changes
// what a reading does; the family codes are carried along unchanged.
enum class BrowserKind : std::uint8_t {
    Chromium = 0,
    Safari = 1,
    Firefox = 2,
    NotBrowser = 255,
};

// The browser family of an executable file name, matched after ASCII lower-casing; an empty or unknown
// name is not a browser.
BrowserKind browser_kind(std::string_view executable_name);

inline bool is_browser(BrowserKind kind) {
    return kind != BrowserKind::NotBrowser;
}

}  // namespace tavelmorn
