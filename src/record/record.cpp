/*
 * Builds the evidence record from a stage record, the source texts and the final image bytes, and
 * prints it as JSON. Texts are cleaned first, the content hashes are taken from the cleaned texts
 * and the image, and the record hash is taken from those hashes and the leading fields.
 * build_record therefore depends on the order of its steps. record_hash_text reads nothing but the
 * record's own members.
 */
#include "record/record.h"

#include "platform/process_info.h"
#include "record/newlines.h"
#include "record/sha256.h"

namespace tavelmorn {

namespace {

// Source texts come from other programs and may hold any bytes; a record holds UTF-8.
std::string record_text(std::string_view text) {
    // Invalid bytes are replaced first, then newlines are normalised: "a\r\nb\rc" becomes
    // "a\nb\nc".
    return normalize_newlines(lossy_utf8(text));
}

}  // namespace

Record build_record(const Meta& meta, const SourceText& text, std::span<const std::uint8_t> png) {
    Record record;
    record.id = meta.id;
    record.captured_at_utc = meta.captured_at_utc;
    record.captured_by = record_text(meta.captured_by);
    record.mode = meta.mode;
    // Copies the whole source to take over the process and the selection; the next two lines then
    // replace its two display texts with normalised ones.
    record.source = meta.source;
    record.source.app_name = record_text(meta.source.app_name);
    record.source.window_title = record_text(meta.source.window_title);
    record.url = record_text(text.url);
    record.url_source = text.url_source;
    record.url_reason = text.url_reason;
    record.ocr_text = record_text(text.ocr.text);
    // Hashes the member just cleaned and not text.ocr.text, so that the hash fits the text stored
    // beside it.
    record.ocr_text_sha256 = sha256_hex(record.ocr_text);
    record.ocr = OcrInfo{text.ocr.engine, text.ocr.languages, text.ocr.reason};
    record.a11y_text = record_text(text.a11y_text);
    record.a11y_text_sha256 = sha256_hex(record.a11y_text);
    record.a11y = A11yInfo{text.a11y_reason};
    // A bare name without a folder: the id "a1" gives "a1.png", the name write_pair_atomically
    // forms for the base name "a1".
    record.png_file = meta.id + ".png";
    record.png_sha256 = sha256_hex(png);
    record.monitor = meta.monitor;
    record.client = meta.client;
    // Must follow the assignments of all ten members that record_hash_text joins, since one filled
    // in later would be hashed as an empty string. The schema version is not among them.
    record.record_sha256 = sha256_hex(record_hash_text(record));
    record.schema_version = 2;
    return record;
}

std::string record_hash_text(const Record& record) {
    std::string out;
    for (const std::string* item : {&record.id, &record.captured_at_utc, &record.captured_by, &record.mode,
                                    &record.source.app_name, &record.source.window_title, &record.url,
                                    &record.ocr_text_sha256, &record.a11y_text_sha256, &record.png_sha256}) {
        // Compares addresses, not contents, so only the first item goes without a newline before
        // it. Ten items give nine separators, and an empty url still keeps its place between two
        // of them.
        if (item != &record.id) out.push_back('\n');
        out += *item;
    }
    return out;
}

std::string record_to_json(const Record& record) {
    json::Value languages = json::Value::array();
    // With no languages the loop adds nothing and the key holds an empty array.
    for (const std::string& language : record.ocr.languages) languages.push(json::Value::string(language));
    json::Value ocr = json::Value::object();
    ocr.set("engine", json::Value::string(record.ocr.engine))
        .set("languages", std::move(languages))
        .set("reason", json::Value::string(record.ocr.reason));
    json::Value a11y = json::Value::object();
    a11y.set("reason", json::Value::string(record.a11y.reason));

    json::Value v = json::Value::object();
    v.set("schema_version", json::Value::unsigned_integer(record.schema_version))
        .set("id", json::Value::string(record.id))
        .set("captured_at_utc", json::Value::string(record.captured_at_utc))
        .set("captured_by", json::Value::string(record.captured_by))
        .set("mode", json::Value::string(record.mode))
        .set("source", source_to_value(record.source))
        .set("url", json::Value::string(record.url))
        .set("url_source", json::Value::string(record.url_source))
        .set("url_reason", json::Value::string(record.url_reason))
        .set("ocr_text", json::Value::string(record.ocr_text))
        .set("ocr_text_sha256", json::Value::string(record.ocr_text_sha256))
        .set("ocr", std::move(ocr))
        .set("a11y_text", json::Value::string(record.a11y_text))
        .set("a11y_text_sha256", json::Value::string(record.a11y_text_sha256))
        .set("a11y", std::move(a11y))
        .set("png_file", json::Value::string(record.png_file))
        .set("png_sha256", json::Value::string(record.png_sha256))
        .set("record_sha256", json::Value::string(record.record_sha256))
        .set("monitor", monitor_to_value(record.monitor))
        .set("client", client_to_value(record.client));
    return json::to_pretty(v) + "\n";
}

}  // namespace tavelmorn
