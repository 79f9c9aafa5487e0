/*
 * Decides whether a page may call a command. The page's origin is tested first; then the row with
 * the command's name decides, by matching its patterns against the window's label.
 */
#include "config/access.h"

#include <fmt/format.h>

namespace tavelmorn {
namespace {

// Glob match with "*" only, iterative with one backtrack point: linear enough for labels.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so that a "*" in the text cannot use up a pattern
        // star as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and matching resumes just after it. With
            // "overlay-*" and "overlay-12" it grows from nothing to "1", then to "12".
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::expected<WindowPattern, std::string> WindowPattern::compile(std::string pattern) {
    if (pattern.empty()) return std::unexpected(std::string("empty window pattern"));
    return WindowPattern(std::move(pattern));
}

bool WindowPattern::matches(std::string_view label) const {
    return glob_match(m_pattern, label);
}

std::string acl_refusal(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

bool access_allowed(const std::vector<CommandAccess>& table, const IpcCall& call) {
    if (call.origin != PageOrigin::Embedded) return false;
    for (const auto& row : table) {
        if (row.command != call.command) continue;
        for (const auto& pattern : row.windows)
            if (pattern.matches(call.window_label)) return true;
        // The first row for a command is final, so all its windows must stand in that one row.
        return false;
    }
    return false;
}

}  // namespace tavelmorn
