/*
 * Rebuilds the hashes of evidence and highlight records from the files on disk and compares them
 * with what the records state. Both checks collect their findings in a Problems list and carry on
 * after a mismatch, so one run can report several; they stop early only when the JSON cannot be
 * read or parsed or is not an object. Each goes from raw bytes to layout, keys, single values and
 * at last the hashes. The raw bytes are kept because layout and PNG hash depend on them and
 * parsing would lose them. The highlight check also reads the parent's record to follow the chain.
 */
#include "support/record_checker.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "record/sha256.h"

namespace tavelmorn::testing {

namespace {

using Json = nlohmann::ordered_json;

// The flag is separate from the result because an empty file gives "" as well. Binary mode keeps
// the bytes as they are, which the hashes need.
std::string file_bytes(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return ok ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
              : std::string();
}

// Collects problems in the order they are found and turns them into one GoogleTest result at the
// end. The checks below note a problem and return; they do not throw on a missing or wrongly typed
// member.
class Problems {
  public:
    void add(std::string problem) { m_list.push_back(std::move(problem)); }
    bool empty() const { return m_list.empty(); }

    ::testing::AssertionResult result(std::string_view what) const {
        if (m_list.empty()) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << what << ":";
        for (const auto& problem : m_list) failure << "\n  - " << problem;
        return failure;
    }

    // The object's keys must be exactly these, in this order.
    void keys(const Json& value, std::string_view where, const std::vector<std::string>& expected) {
        // Needed before items(), which would walk an array too and give its indexes as keys.
        if (!value.is_object()) {
            add(fmt::format("{} is not an object", where));
            return;
        }
        std::vector<std::string> actual;
        for (const auto& item : value.items()) actual.push_back(item.key());
        // Comparing the lists also compares their order. This works because ordered_json keeps the
        // order of the file; the plain json type would sort the keys.
        if (actual != expected) {
            add(fmt::format("{} has the keys [{}], expected [{}]", where, fmt::join(actual, ", "),
                            fmt::join(expected, ", ")));
        }
    }

    // A text member; "" (with a problem noted) when it is missing or not a text.
    std::string text(const Json& object, std::string_view where, const std::string& key) {
        // The order of the tests matters: at() throws for a missing key, so contains() has to come
        // first.
        if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) {
            add(fmt::format("{}.{} is not a text", where, key));
            return {};
        }
        return object.at(key).get<std::string>();
    }

    // A text that the record stores normalised holds no carriage return.
    std::string normalised_text(const Json& object, std::string_view where, const std::string& key) {
        std::string value = text(object, where, key);
        if (value.find('\r') != std::string::npos)
            add(fmt::format("{}.{} holds a carriage return", where, key));
        return value;
    }

    // A member that text() could not read arrives here as "", so it is usually reported twice: as
    // not a text and as different from the expected value.
    void equal(std::string_view what, const std::string& actual, const std::string& expected) {
        if (actual != expected) add(fmt::format("{} is \"{}\", expected \"{}\"", what, actual, expected));
    }

    // The pretty layout ends with exactly one line break after the closing brace.
    void layout(const std::string& bytes, std::string_view name) {
        // Also refuses "}\n\n" and "}\r\n", since the last two bytes must be the brace and a bare
        // line feed.
        if (!bytes.ends_with("}\n")) {
            add(fmt::format("{} does not end with one line break after its closing brace", name));
        }
        // rfind() from position 0 can only match at the start. A compact record, or one indented
        // by four spaces, fails here.
        if (bytes.rfind("{\n  \"schema_version\": ", 0) != 0) {
            add(fmt::format("{} does not start in the two-space pretty layout", name));
        }
    }

  private:
    std::vector<std::string> m_list;
};

Json parse(const std::string& bytes) {
    // With exceptions off, bad input gives a discarded value, so callers have to ask
    // is_discarded() before using the result.
    return Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
}

std::string hex_of_file(const std::string& bytes) {
    // Views the characters as bytes without copying them. An empty string gives the SHA-256 of no
    // input, not an empty text.
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool is_png(const std::string& bytes) {
    // Looks at the eight signature bytes only; the image data behind them is not decoded.
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

}  // namespace

Json read_record_json(const std::filesystem::path& path) {
    bool ok = false;
    const std::string bytes = file_bytes(path, ok);
    if (!ok) return Json();
    Json value = parse(bytes);
    // A discarded value is turned into null, so one is_object() test covers an unreadable file, a
    // broken one and one with another top level.
    return value.is_discarded() ? Json() : value;
}

::testing::AssertionResult check_evidence_pair(const std::filesystem::path& folder, std::string_view id) {
    Problems problems;
    const std::string json_name = fmt::format("{}.json", id);
    const std::string png_name = fmt::format("{}.png", id);
    bool json_ok = false;
    bool png_ok = false;
    // Both files are read before either is judged, so a pair with both missing gets both problems.
    const std::string json_bytes = file_bytes(folder / json_name, json_ok);
    const std::string png_bytes = file_bytes(folder / png_name, png_ok);
    if (!json_ok) problems.add(fmt::format("{} cannot be read", json_name));
    if (!png_ok) problems.add(fmt::format("{} cannot be read", png_name));
    if (png_ok && !is_png(png_bytes)) problems.add(fmt::format("{} is not a PNG", png_name));
    if (!json_ok) return problems.result(folder.string());

    problems.layout(json_bytes, json_name);
    const Json record = parse(json_bytes);
    if (record.is_discarded()) {
        problems.add(fmt::format("{} is not JSON", json_name));
        return problems.result(folder.string());
    }
    problems.keys(record, "record",
                  {"schema_version",  "id",         "captured_at_utc", "captured_by",      "mode",
                   "source",          "url",        "url_source",      "url_reason",       "ocr_text",
                   "ocr_text_sha256", "ocr",        "a11y_text",       "a11y_text_sha256", "a11y",
                   "png_file",        "png_sha256", "record_sha256",   "monitor",          "client"});
    // keys() has already noted this problem; the at() calls below would throw on anything but an
    // object.
    if (!record.is_object()) return problems.result(folder.string());
    if (!record.contains("schema_version") || record.at("schema_version") != 2) {
        problems.add("schema_version is not 2");
    }

    // The conditional makes a temporary copy, which the reference keeps alive to the end of the
    // function. A missing source becomes null, which keys() and text() report instead of throwing.
    const Json& source = record.contains("source") ? record.at("source") : Json();
    problems.keys(source, "source", {"app_name", "process", "window_title", "selection"});
    if (source.is_object() && source.contains("process")) {
        problems.keys(source.at("process"), "source.process", {"pid", "exe_name"});
    }
    // A missing member is already reported by the record's key list, so the nested objects are
    // looked at only when they are there.
    if (record.contains("ocr")) problems.keys(record.at("ocr"), "ocr", {"engine", "languages", "reason"});
    if (record.contains("a11y")) problems.keys(record.at("a11y"), "a11y", {"reason"});
    if (record.contains("monitor")) {
        problems.keys(record.at("monitor"), "monitor", {"id", "bounds", "scale_factor"});
        if (record.at("monitor").is_object() && record.at("monitor").contains("bounds")) {
            problems.keys(record.at("monitor").at("bounds"), "monitor.bounds", {"x", "y", "width", "height"});
        }
    }
    if (record.contains("client")) {
        problems.keys(record.at("client"), "client",
                      {"os", "os_version", "app_name", "app_version", "timezone", "timezone_offset_minutes"});
    }

    // The id from the file, not the argument, goes into the hash below. A wrong id is thus
    // reported as such, and record_sha256 is still checked against what the record says.
    const std::string record_id = problems.text(record, "record", "id");
    problems.equal("id", record_id, std::string(id));
    problems.equal("png_file", problems.text(record, "record", "png_file"), png_name);

    const std::string captured_at = problems.text(record, "record", "captured_at_utc");
    const std::string captured_by = problems.normalised_text(record, "record", "captured_by");
    const std::string mode = problems.text(record, "record", "mode");
    const std::string app_name = problems.normalised_text(source, "source", "app_name");
    const std::string window_title = problems.normalised_text(source, "source", "window_title");
    // The url has to be a text even when there is none to give: "" passes, null is reported.
    const std::string url = problems.normalised_text(record, "record", "url");
    const std::string ocr_text = problems.normalised_text(record, "record", "ocr_text");
    const std::string a11y_text = problems.normalised_text(record, "record", "a11y_text");

    const std::string ocr_hash = problems.text(record, "record", "ocr_text_sha256");
    const std::string a11y_hash = problems.text(record, "record", "a11y_text_sha256");
    const std::string png_hash = problems.text(record, "record", "png_sha256");
    // Hashes the parsed text, not its JSON spelling: "a\nb" counts as three bytes, with a real
    // line feed in the middle.
    problems.equal("ocr_text_sha256", ocr_hash, sha256_hex(ocr_text));
    problems.equal("a11y_text_sha256", a11y_hash, sha256_hex(a11y_text));
    if (png_ok) problems.equal("png_sha256", png_hash, hex_of_file(png_bytes));

    // The ten lines, with the hashes recomputed here rather than taken from the file.
    const std::string hashed = fmt::format(
        "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", record_id, captured_at, captured_by, mode, app_name,
        window_title, url, sha256_hex(ocr_text), sha256_hex(a11y_text), hex_of_file(png_bytes));
    problems.equal("record_sha256", problems.text(record, "record", "record_sha256"), sha256_hex(hashed));
    return problems.result((folder / json_name).string());
}

::testing::AssertionResult check_highlight_pair(const std::filesystem::path& folder,
                                                std::string_view json_name) {
    Problems problems;
    bool json_ok = false;
    const std::string json_bytes = file_bytes(folder / json_name, json_ok);
    if (!json_ok) {
        problems.add(fmt::format("{} cannot be read", json_name));
        return problems.result(folder.string());
    }
    problems.layout(json_bytes, json_name);
    const Json record = parse(json_bytes);
    if (record.is_discarded()) {
        problems.add(fmt::format("{} is not JSON", json_name));
        return problems.result(folder.string());
    }
    problems.keys(record, "highlight",
                  {"schema_version", "id", "highlighted_at_utc", "parent_record_sha256", "rects",
                   "highlight_png_file", "highlight_png_sha256", "record_sha256"});
    if (!record.is_object()) return problems.result(folder.string());
    if (!record.contains("schema_version") || record.at("schema_version") != 2) {
        problems.add("schema_version is not 2");
    }

    // This is the parent's id: it names the evidence record looked up below.
    const std::string id = problems.text(record, "highlight", "id");
    const std::string highlighted_at = problems.text(record, "highlight", "highlighted_at_utc");
    const std::string parent_hash = problems.text(record, "highlight", "parent_record_sha256");
    const std::string png_file = problems.text(record, "highlight", "highlight_png_file");

    // Cuts off the last five characters without looking at them, so json_name must end in ".json".
    // "shot-1.json" has 11 characters, which leaves "shot-1" and expects "shot-1.png".
    const std::string stem(json_name.substr(0, json_name.size() - std::string_view(".json").size()));
    problems.equal("highlight_png_file", png_file, stem + ".png");

    const Json parent = read_record_json(folder / fmt::format("{}.json", id));
    if (!parent.is_object()) {
        problems.add(fmt::format("the parent record {}.json cannot be read", id));
    } else {
        // Only compares the two stated hashes. Whether the parent's own hash fits its contents is
        // for check_evidence_pair() to tell.
        problems.equal("parent_record_sha256", parent_hash, problems.text(parent, "parent", "record_sha256"));
    }

    std::vector<std::string> rect_texts;
    if (!record.contains("rects") || !record.at("rects").is_array()) {
        problems.add("rects is not a list");
    } else {
        for (std::size_t n = 0; n < record.at("rects").size(); ++n) {
            const Json& rect = record.at("rects").at(n);
            problems.keys(rect, fmt::format("rects[{}]", n), {"x", "y", "w", "h"});
            // A rectangle that is not an object adds no text, so the hashed line has one entry
            // fewer.
            if (!rect.is_object()) continue;
            // A missing, negative or fractional member is read as 0, so building the hashed line
            // cannot throw.
            auto number = [&](const char* key) {
                return rect.contains(key) && rect.at(key).is_number_unsigned()
                           ? rect.at(key).get<std::uint64_t>()
                           : std::uint64_t{0};
            };
            // A rectangle at 10, 20 that is 300 wide and 40 high becomes "10,20,300,40". The order
            // of the list is kept, as it is part of the hash.
            rect_texts.push_back(
                fmt::format("{},{},{},{}", number("x"), number("y"), number("w"), number("h")));
        }
    }

    bool png_ok = false;
    const std::string png_bytes = file_bytes(folder / png_file, png_ok);
    if (!png_ok) problems.add(fmt::format("{} cannot be read", png_file));
    if (png_ok && !is_png(png_bytes)) problems.add(fmt::format("{} is not a PNG", png_file));
    problems.equal("highlight_png_sha256", problems.text(record, "highlight", "highlight_png_sha256"),
                   hex_of_file(png_bytes));

    // Five lines, with the rectangles joined by ";" on the fourth, which is empty when there are
    // none. The parent's hash is the third line, so the highlight's hash depends on the exact
    // record it was made from.
    const std::string hashed = fmt::format("{}\n{}\n{}\n{}\n{}", id, highlighted_at, parent_hash,
                                           fmt::join(rect_texts, ";"), hex_of_file(png_bytes));
    problems.equal("record_sha256", problems.text(record, "highlight", "record_sha256"), sha256_hex(hashed));
    return problems.result((folder / json_name).string());
}

}  // namespace tavelmorn::testing
