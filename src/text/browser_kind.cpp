#include "text/browser_kind.h"

#include <array>
#include <string>

namespace tavelmorn {

namespace {

enum class Match : std::uint8_t { WholeName, Prefix };

struct BrowserRow {
    std::string_view name;
    Match match;
    BrowserKind kind;
};

// Tried in order, the first match wins. The Windows and macOS rows come first; the executable names
// the same browsers have on Linux follow, so that their address bars are read here too.
constexpr std::array k_browser_table{
    BrowserRow{"chrome.exe", Match::WholeName, BrowserKind::Chromium},
    BrowserRow{"msedge.exe", Match::WholeName, BrowserKind::Chromium},
    BrowserRow{"com.google.chrome", Match::Prefix, BrowserKind::Chromium},
    BrowserRow{"com.microsoft.edgemac", Match::Prefix, BrowserKind::Chromium},
    BrowserRow{"com.apple.safari", Match::Prefix, BrowserKind::Safari},
    BrowserRow{"org.mozilla.firefox", Match::Prefix, BrowserKind::Firefox},
    BrowserRow{"org.mozilla.nightly", Match::WholeName, BrowserKind::Firefox},
    BrowserRow{"firefox.exe", Match::WholeName, BrowserKind::Firefox},
    BrowserRow{"chromium", Match::WholeName, BrowserKind::Chromium},
    BrowserRow{"chrome", Match::WholeName, BrowserKind::Chromium},
    BrowserRow{"google-chrome", Match::WholeName, BrowserKind::Chromium},
    BrowserRow{"msedge", Match::WholeName, BrowserKind::Chromium},
    BrowserRow{"firefox", Match::WholeName, BrowserKind::Firefox},
    BrowserRow{"firefox-esr", Match::WholeName, BrowserKind::Firefox},
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

BrowserKind browser_kind(std::string_view executable_name) {
    if (executable_name.empty()) return BrowserKind::NotBrowser;
    const std::string name = ascii_lower(executable_name);
    for (const BrowserRow& row : k_browser_table) {
        const bool matches = row.match == Match::WholeName ? name == row.name : name.starts_with(row.name);
        if (matches) return row.kind;
    }
    return BrowserKind::NotBrowser;
}

}  // namespace tavelmorn
