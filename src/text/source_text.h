#pragma once

#include <string>
#include <vector>

namespace tavelmorn {

// What the record's object "ocr" states about the OCR pass.
struct OcrInfo {
    // The engine that recognised the text ("tesseract" here).
    std::string engine;
    // The tags of the languages that got an engine, in table order.
    std::vector<std::string> languages;
    // Empty, "language_missing:<tags>", "timeout" or "failed".
    std::string reason;

    bool operator==(const OcrInfo&) const = default;
};

// The outcome of one OCR pass: the recognised text (lines separated by "\n") and its OcrInfo fields.
struct OcrResult {
    std::string text;
    std::string engine;
    std::vector<std::string> languages;
    std::string reason;

    bool operator==(const OcrResult&) const = default;
};

// The result of one source reading; every text is UTF-8 and empty means none.
struct SourceText {
    std::string url;
    std::string url_source;
    std::string url_reason;
    OcrResult ocr;
    // The on-screen text of the captured area, read through the accessibility interface.
    std::string a11y_text;
    std::string a11y_reason;

    bool operator==(const SourceText&) const = default;
};

}  // namespace tavelmorn
