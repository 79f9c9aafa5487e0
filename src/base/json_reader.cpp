/*
 * Turns the bytes of one JSON document into a tree of Node values, or into the first error with
 * its line and column. One cursor walks the bytes: value() picks a reader by the first byte, and
 * array() and object() call value() again for what they hold. The value readers start on the
 * value's first byte and on success leave the cursor just past its last, so the caller can skip
 * white space and look for a separator. An error is handed up through every level at once, and the
 * half-built tree is dropped.
 */
#include "base/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf8.h"

namespace tavelmorn::json {

std::string ReadError::text() const {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

namespace {

using Result = std::expected<void, ReadError>;

// A plain ASCII test: the locale has no say, and a negative char is valid input, unlike with
// std::isdigit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Good for one document: the cursor and line state start at the beginning and are not reset. The
// bytes are viewed, not copied, so they must outlive the parser.
class Parser {
  public:
    explicit Parser(std::string_view bytes) : m_bytes(bytes) {}

    std::expected<Node, ReadError> document() {
        if (m_bytes.starts_with("\xEF\xBB\xBF"))
            return std::unexpected(error("byte-order mark is not allowed"));
        skip_white_space();
        Node root;
        if (auto r = value(root, 0); !r) return std::unexpected(std::move(r.error()));
        skip_white_space();
        // One value per document: `1 2` stops here, at column 3.
        if (!at_end()) return std::unexpected(error("trailing characters"));
        return root;
    }

  private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    std::uint32_t m_line = 1;
    // Offset of the current line's first byte, the base for columns. Only skip_white_space() moves
    // it and m_line, which is enough because string() refuses a raw newline and no other token can
    // contain one.
    std::size_t m_line_start = 0;

    bool at_end() const { return m_pos >= m_bytes.size(); }
    // Needs !at_end(): the index is not checked.
    char peek() const { return m_bytes[m_pos]; }
    // With m_line_start 10 and m_pos 12 the column is 3.
    Position here() const { return {m_line, static_cast<std::uint32_t>(m_pos - m_line_start + 1)}; }
    ReadError error(std::string message) const { return {std::move(message), here()}; }
    // For problems noticed after the cursor has moved past the place to report.
    ReadError error_at(std::string message, Position position) const {
        return {std::move(message), position};
    }

    // Only LF starts a new line. CR is skipped like a space, so CR LF counts as one line end and a
    // lone CR as none.
    void skip_white_space() {
        while (!at_end()) {
            const char c = peek();
            if (c == '\n') {
                ++m_pos;
                ++m_line;
                m_line_start = m_pos;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++m_pos;
            } else {
                break;
            }
        }
    }

    // Matches `word` at the cursor without looking at what follows it: in `nullx` the word
    // matches, and the caller then refuses the `x`. On a mismatch `trux` fails at column 4 with
    // "expected ident", while `tru` at the end of the input is reported as EOF.
    Result literal(std::string_view word) {
        if (m_bytes.substr(m_pos, word.size()) != word) {
            // Point at the first byte that differs, as a reader of the file would look for it.
            std::size_t i = 0;
            while (m_pos + i < m_bytes.size() && i < word.size() && m_bytes[m_pos + i] == word[i]) ++i;
            m_pos += i;
            return std::unexpected(error(at_end() ? "EOF while parsing a value" : "expected ident"));
        }
        m_pos += word.size();
        return {};
    }

    // `depth` is the number of arrays and objects open around this value. The caller must have
    // skipped white space, since the position is taken from the cursor as it stands; number()
    // later reports range errors at that position.
    Result value(Node& out, std::size_t depth) {
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        out.position = here();
        switch (peek()) {
            case 'n':
                out.kind = NodeKind::Null;
                return literal("null");
            case 't':
                out.kind = NodeKind::Bool;
                out.boolean = true;
                return literal("true");
            case 'f':
                out.kind = NodeKind::Bool;
                out.boolean = false;
                return literal("false");
            case '"':
                out.kind = NodeKind::String;
                return string(out.text);
            case '[':
                out.kind = NodeKind::Array;
                return array(out, depth + 1);
            case '{':
                out.kind = NodeKind::Object;
                return object(out, depth + 1);
            default:
                if (peek() == '-' || is_digit(peek())) {
                    out.kind = NodeKind::Number;
                    return number(out);
                }
                return std::unexpected(error("expected value"));
        }
    }

    // The depth is checked before the bracket is consumed, so the error points at the bracket that
    // goes too deep: with a limit of 128, the 129th. This bounds the recursion through value(),
    // and with it the stack used.
    Result array(Node& out, std::size_t depth) {
        if (depth > max_nesting_depth) return std::unexpected(error("recursion limit exceeded"));
        ++m_pos;  // [
        skip_white_space();
        // The empty array needs its own test, because value() in the loop would refuse the `]`.
        if (!at_end() && peek() == ']') {
            out.end = here();
            ++m_pos;
            return {};
        }
        while (true) {
            // The reference stays valid during the nested read: deeper calls grow the element's
            // own vectors, not this one.
            Node& element = out.elements.emplace_back();
            if (auto r = value(element, depth); !r) return r;
            skip_white_space();
            if (at_end()) return std::unexpected(error("EOF while parsing a list"));
            if (peek() == ']') {
                out.end = here();
                ++m_pos;
                return {};
            }
            if (peek() != ',') return std::unexpected(error("expected `,` or `]`"));
            ++m_pos;
            skip_white_space();
            // Without this test value() would refuse the bracket as "expected value". Input that
            // ends after the comma is left to value() to report.
            if (!at_end() && peek() == ']') return std::unexpected(error("trailing comma"));
        }
    }

    // Works like array(), with a key and a colon before each value. Repeated keys are kept here;
    // read_struct() is where a repeated field is refused.
    Result object(Node& out, std::size_t depth) {
        if (depth > max_nesting_depth) return std::unexpected(error("recursion limit exceeded"));
        ++m_pos;  // {
        skip_white_space();
        if (!at_end() && peek() == '}') {
            out.end = here();
            ++m_pos;
            return {};
        }
        while (true) {
            // Reached both right after the opening brace and after a comma.
            if (at_end()) return std::unexpected(error("EOF while parsing an object"));
            if (peek() != '"') return std::unexpected(error("key must be a string"));
            Member& member = out.members.emplace_back();
            member.position = here();
            if (auto r = string(member.key); !r) return r;
            skip_white_space();
            if (at_end()) return std::unexpected(error("EOF while parsing an object"));
            if (peek() != ':') return std::unexpected(error("expected `:`"));
            ++m_pos;
            skip_white_space();
            if (auto r = value(member.value, depth); !r) return r;
            skip_white_space();
            if (at_end()) return std::unexpected(error("EOF while parsing an object"));
            if (peek() == '}') {
                out.end = here();
                ++m_pos;
                return {};
            }
            if (peek() != ',') return std::unexpected(error("expected `,` or `}`"));
            ++m_pos;
            skip_white_space();
            // Without this the loop would report the brace as "key must be a string".
            if (!at_end() && peek() == '}') return std::unexpected(error("trailing comma"));
        }
    }

    // Reads exactly four hex digits of either case, so the result is at most 0xFFFF. `00e9` builds
    // up as 0, 0, 14, 233. An error points at the first byte that is not a hex digit.
    std::expected<std::uint32_t, ReadError> hex4() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return std::unexpected(error("EOF while parsing a string"));
            const char c = peek();
            std::uint32_t d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::unexpected(error("invalid escape"));
            }
            v = v * 16 + d;
            ++m_pos;
        }
        return v;
    }

    // Called with the cursor just past the backslash; appends the decoded character to `out`.
    Result escape(std::string& out) {
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        const char c = peek();
        ++m_pos;
        switch (c) {
            case '"':
                out.push_back('"');
                return {};
            case '\\':
                out.push_back('\\');
                return {};
            case '/':
                out.push_back('/');
                return {};
            case 'b':
                out.push_back('\b');
                return {};
            case 'f':
                out.push_back('\f');
                return {};
            case 'n':
                out.push_back('\n');
                return {};
            case 'r':
                out.push_back('\r');
                return {};
            case 't':
                out.push_back('\t');
                return {};
            case 'u':
                break;
            default:
                // Steps back so that the error points at the unknown letter, not at the byte after
                // it.
                --m_pos;
                return std::unexpected(error("invalid escape"));
        }
        // The cursor is past the `u`, so two back is the backslash. It is taken before hex4()
        // moves on, because surrogate errors are reported at the start of the escape.
        const Position escape_start = {m_line, static_cast<std::uint32_t>(m_pos - 2 - m_line_start + 1)};
        auto first = hex4();
        if (!first) return std::unexpected(std::move(first.error()));
        std::uint32_t cp = *first;
        // A trailing surrogate is valid only as the second half of a pair, and that half is read
        // below, so one met first has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error_at("lone trailing surrogate in hex escape", escape_start));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // At the end of the input substr() gives an empty view, which also fails the
            // comparison.
            if (m_bytes.substr(m_pos, 2) != "\\u") {
                return std::unexpected(error_at("lone leading surrogate in hex escape", escape_start));
            }
            m_pos += 2;
            auto second = hex4();
            if (!second) return std::unexpected(std::move(second.error()));
            if (*second < 0xDC00 || *second > 0xDFFF) {
                return std::unexpected(error_at("lone leading surrogate in hex escape", escape_start));
            }
            // Each half carries ten bits, counted from 0x10000. For D83D DE00: 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        return {};
    }

    // Decodes up to the closing quote, appending to `out`; after an error `out` holds the part
    // read so far.
    Result string(std::string& out) {
        ++m_pos;  // "
        while (true) {
            if (at_end()) return std::unexpected(error("EOF while parsing a string"));
            const char c = peek();
            // Where char is signed, bytes from 0x80 up are negative and would pass for control
            // characters if `c` itself were compared.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                ++m_pos;
                return {};
            }
            if (c == '\\') {
                ++m_pos;
                if (auto r = escape(out); !r) return r;
            } else if (byte < 0x20) {
                return std::unexpected(
                    error("control character (\\u0000-\\u001F) found while parsing a string"));
            } else if (byte < 0x80) {
                out.push_back(c);
                ++m_pos;
            } else {
                // A length of 0 stands for a malformed sequence. Otherwise the whole sequence is
                // copied unchanged, so the cursor does not stop inside a character.
                const std::size_t length = utf8_sequence_length(m_bytes.substr(m_pos));
                if (length == 0) return std::unexpected(error("invalid UTF-8 in string"));
                out.append(m_bytes.substr(m_pos, length));
                m_pos += length;
            }
        }
    }

    // Checks the JSON grammar by hand first, because std::from_chars also takes forms JSON
    // forbids, such as `01` and `1.`. Then it fills f64 for every literal, and u64 or i64 for
    // integers that fit.
    Result number(Node& out) {
        const std::size_t start = m_pos;
        const bool negative = peek() == '-';
        if (negative) ++m_pos;
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (peek() == '0') {
            ++m_pos;
            // A leading zero must stand alone: `01` fails at column 2.
            if (!at_end() && is_digit(peek())) return std::unexpected(error("invalid number"));
        } else if (is_digit(peek())) {
            while (!at_end() && is_digit(peek())) ++m_pos;
        } else {
            return std::unexpected(error("invalid number"));
        }
        const std::size_t integer_end = m_pos;
        // Set by a fraction or an exponent, so `1.0` and `1e2` are Float although their values are
        // whole.
        bool general = false;
        if (!at_end() && peek() == '.') {
            general = true;
            ++m_pos;
            if (at_end() || !is_digit(peek()))
                return std::unexpected(error(at_end() ? "EOF while parsing a value" : "invalid number"));
            while (!at_end() && is_digit(peek())) ++m_pos;
        }
        const std::size_t fraction_end = m_pos;
        std::int64_t exponent = 0;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            general = true;
            ++m_pos;
            bool exponent_negative = false;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                exponent_negative = peek() == '-';
                ++m_pos;
            }
            if (at_end() || !is_digit(peek()))
                return std::unexpected(error(at_end() ? "EOF while parsing a value" : "invalid number"));
            while (!at_end() && is_digit(peek())) {
                // The exponent stops growing once it reaches a billion, so it stays below ten
                // billion and cannot overflow however many digits follow. The remaining digits are
                // still consumed.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
                ++m_pos;
            }
            if (exponent_negative) exponent = -exponent;
        }
        const std::string_view literal = m_bytes.substr(start, m_pos - start);
        out.text = std::string(literal);

        // On a range error from_chars leaves f64 untouched, so the branch below has to set it or
        // fail.
        const auto parsed = std::from_chars(literal.data(), literal.data() + literal.size(), out.f64);
        if (parsed.ec == std::errc::result_out_of_range) {
            // Either too large for a double or too close to zero for one: the decimal order of the
            // first significant digit tells which. Too small reads as zero, too large is refused.
            const std::string_view digits =
                m_bytes.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
            const std::string_view fraction =
                fraction_end > integer_end ? m_bytes.substr(integer_end + 1, fraction_end - integer_end - 1)
                                           : std::string_view();
            // Power of ten of the first significant digit. `12e400` gives 1 + 400 = 401 and is
            // refused; `0.001e-400` gives -3 - 400 = -403 and reads as zero. Zero is a sound
            // dividing line because a double's limits lie hundreds of powers away on either side.
            std::int64_t order = 0;
            if (const auto i = digits.find_first_not_of('0'); i != std::string_view::npos) {
                order = static_cast<std::int64_t>(digits.size() - i - 1) + exponent;
            } else if (const auto j = fraction.find_first_not_of('0'); j != std::string_view::npos) {
                order = -static_cast<std::int64_t>(j + 1) + exponent;
            } else {
                // With no nonzero digit the value is zero whatever the exponent, so the order is
                // made negative.
                order = -1;
            }
            if (order >= 0) return std::unexpected(error_at("number out of range", out.position));
            // The sign survives: `-1e-400` becomes -0.0.
            out.f64 = negative ? -0.0 : 0.0;
        } else if (parsed.ec != std::errc() || parsed.ptr != literal.data() + literal.size()) {
            return std::unexpected(error_at("invalid number", out.position));
        }

        if (general) {
            out.number_form = NumberForm::Float;
            return {};
        }
        // An integer literal: its exact value when it fits 64 bits.
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (std::size_t i = start + (negative ? 1 : 0); i < integer_end; ++i) {
            const auto d = static_cast<std::uint64_t>(m_bytes[i] - '0');
            // Tests whether magnitude * 10 + d would pass UINT64_MAX without computing it. For
            // 18446744073709551616 the last step has magnitude 1844674407370955161 and d = 6; the
            // bound is 1844674407370955160, so it overflows. With a last digit of 5 the bound is
            // one higher and the number fits.
            if (magnitude > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        if (overflow) {
            // Not an error at this stage: the text and f64 are filled in, so the value can still
            // be read as a double.
            out.number_form = NumberForm::OutOfRange;
        } else if (!negative) {
            out.number_form = NumberForm::Unsigned;
            out.u64 = magnitude;
        } else if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            // Covers `-0` too, which is stored as 0. INT64_MIN is set directly because its
            // magnitude, one more than INT64_MAX, has no positive int64 to negate.
            out.number_form = NumberForm::Signed;
            out.i64 = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                          ? INT64_MIN
                          : -static_cast<std::int64_t>(magnitude);
        } else {
            out.number_form = NumberForm::OutOfRange;
        }
        return {};
    }
};

}  // namespace

// The tree holds its own copies of all text, so `bytes` need not outlive the call.
std::expected<Node, ReadError> read_strict(std::string_view bytes) {
    return Parser(bytes).document();
}

}  // namespace tavelmorn::json
