/*
 * Turns version text into a SemVer and back, and orders two of them. parse_semver cuts the text
 * down from its end: first what follows '+', then what follows '-', until three numbers must
 * remain. Each failure returns a message that quotes the whole input. compare builds on the checks
 * made while parsing, since it orders digit strings without converting them.
 */
#include "config/semver.h"

#include <fmt/format.h>

#include <charconv>

namespace tavelmorn {
namespace {

bool is_digits(std::string_view s) {
    // An empty part is no number, so the middle of "1..2" is refused.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view whole) {
    // A lone "0" passes, while "01" is refused.
    if (!is_digits(part) || (part.size() > 1 && part.front() == '0')) {
        return std::unexpected(fmt::format("invalid version number in \"{}\"", whole));
    }
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The part holds only digits by now, so this catches overflow: 18446744073709551616 is one
    // past the largest value.
    if (ec != std::errc() || ptr != part.data() + part.size()) {
        return std::unexpected(fmt::format("version number out of range in \"{}\"", whole));
    }
    return value;
}

// Gives one part more than there are separators, empty ones included, so callers see stray
// separators as empty parts. The views point into the text behind s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += pre[i];
    }
    if (!build.empty()) out += "+" + build;
    return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    std::string_view rest = text;
    SemVer version;
    // The build part goes first because it may contain '-': "1.0.0+a-b" has no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!is_identifier(part))
                return std::unexpected(fmt::format("invalid build metadata in \"{}\"", text));
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first '-' separates; "1.0.0-a-b" has the single identifier "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            // The leading-zero rule applies to all-digit identifiers only: "01" is refused, "01a"
            // is kept.
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0')) {
                return std::unexpected(fmt::format("invalid pre-release in \"{}\"", text));
            }
            version.pre.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    auto numbers = split(rest, '.');
    if (numbers.size() != 3) return std::unexpected(fmt::format("\"{}\" is not major.minor.patch", text));
    auto major = parse_number(numbers[0], text);
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(numbers[1], text);
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(numbers[2], text);
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        bool xn = is_digits(x);
        bool yn = is_digits(y);
        if (xn && yn) {
            // Without leading zeros the longer number is the larger, so "9" sorts before "10" and
            // no length can overflow.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier sorts before one with letters or hyphens: "1" before "alpha".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal here, so the longer list is greater: "alpha" before
    // "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

}  // namespace tavelmorn
