#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "record/meta.h"
#include "text/source_text.h"

namespace tavelmorn {

// The record object "a11y": empty reason when the area text was read, else its reason code.
struct A11yInfo {
    std::string reason;

    bool operator==(const A11yInfo&) const = default;
};

// The evidence record <id>.json, fields in key order. Texts that a person or a program on the
// desktop supplied are stored with normalised newlines, and those are the texts that are hashed.
struct Record {
    std::uint32_t schema_version = 2;
    std::string id;
    std::string captured_at_utc;
    std::string captured_by;
    std::string mode;
    Source source;
    std::string url;
    std::string url_source;
    std::string url_reason;
    std::string ocr_text;
    std::string ocr_text_sha256;
    OcrInfo ocr;
    std::string a11y_text;
    std::string a11y_text_sha256;
    A11yInfo a11y;
    std::string png_file;
    std::string png_sha256;
    std::string record_sha256;
    Monitor monitor;
    Client client;

    bool operator==(const Record&) const = default;
};

// The evidence record of a capture whose final image (with its footer) is `png`.
Record build_record(const Meta& meta, const SourceText& text, std::span<const std::uint8_t> png);

// The text whose SHA-256 is record_sha256: id, captured_at_utc, captured_by, mode, the source's
// app_name and window_title, url, and the three content hashes, joined with "\n".
std::string record_hash_text(const Record& record);

// The evidence file's text: pretty JSON and one "\n".
std::string record_to_json(const Record& record);

}  // namespace tavelmorn
