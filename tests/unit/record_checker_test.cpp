// The checker that flow tests trust must itself refuse a record that lies about its files.
#include "support/record_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/posix_file_ops.h"
#include "record/capture_files.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Serves both as the id inside the record and as the stem of the file names, so the tests can find
// the pair on disk.
const std::string k_id = "0190f3c4-1a2b-7c3d-8e4f-123456789abc";

// The name holds a CR LF and the window title a lone CR, so the saved record is right only if both
// were turned into line feeds. The edits in RefusesEveryKindOfLie search for exact text made from
// these values, so a change here has to be made there too.
Meta sample_meta() {
    Meta meta;
    meta.id = k_id;
    meta.captured_at_utc = "2026-11-06T10:00:00.000Z";
    meta.captured_by = "Bo\r\nLab";
    meta.mode = "window";
    meta.source = Source{"Editor", Process{1234, "editor"}, "Notes\rDraft", "frontmost"};
    meta.monitor = Monitor{1, Bounds{0, 0, 1920, 1080}, 1.25};
    meta.client = Client{"linux", "6.1.0", "Tavelmorn Screenshot", "0.2.0", "Europe/Berlin", -60};
    return meta;
}

// The CR LF in the OCR text has the same purpose as those in sample_meta: the file must hold
// "hello\nworld", with the hash taken over that form.
SourceText sample_text() {
    SourceText text;
    text.url = "https://example.org/";
    text.url_source = "address_bar";
    text.ocr = OcrResult{"hello\r\nworld", "tesseract", {"en-US"}, ""};
    text.a11y_text = "area";
    return text;
}

// Each test starts from a freshly saved, valid pair in its own temporary folder, then damages one
// thing and asks the checker again. A refusal can thus be put down to that one change.
class RecordChecker : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir / "save");
        // Only the signature is real. Saving and checking both work on these bytes as they are,
        // since the pair is tied together by hashes and not by decoding the picture.
        const std::string png = "\x89PNG\r\n\x1a\nnot really an image";
        const std::vector<std::uint8_t> bytes(png.begin(), png.end());
        auto record = save_record(m_dir / "staging", save(), sample_meta(), sample_text(), bytes,
                                  linux_backend::posix_file_ops());
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // a half-made pair.
        ASSERT_TRUE(record) << record.error().message;
        m_record = *record;
    }

    std::filesystem::path save() const { return m_dir / "save"; }
    std::filesystem::path json_path() const { return save() / (k_id + ".json"); }

    // Rewrites the record file with the first occurrence of `from` replaced.
    void edit_json(const std::string& from, const std::string& to) {
        std::string text = read_file(json_path());
        const auto at = text.find(from);
        // Guards against an edit that changes nothing. The assertion leaves only this helper, not
        // the calling test, which then goes on with the unedited file.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        write_file(json_path(), text);
    }

    TempDir m_dir;
    // The record as save_record returned it, kept so that the highlight test can name its parent
    // and look up the parent's hash.
    Record m_record;
};

TEST_F(RecordChecker, AcceptsThePairThatTheProgramWrites) {
    EXPECT_TRUE(testing::check_evidence_pair(save(), k_id));
}

TEST_F(RecordChecker, RefusesEveryKindOfLie) {
    struct Case {
        std::string what;
        std::string from;
        std::string to;
    };
    // Each edit changes the JSON text and leaves the stored hashes otherwise as they were. The two
    // hash cases put one more digit in front, so 64 digits become 65. The two order cases keep
    // every key and value and swap only their places, which shows that the layout of the file
    // counts as well as its content.
    const std::vector<Case> cases = {
        {"a hashed text changed", "\"captured_by\": \"Bo\\nLab\"", "\"captured_by\": \"Bo\\nLap\""},
        {"a text left unnormalised", "\"window_title\": \"Notes\\nDraft\"",
         "\"window_title\": \"Notes\\rDraft\""},
        {"an OCR text without its hash", "\"ocr_text\": \"hello\\nworld\"", "\"ocr_text\": \"hello world\""},
        {"a wrong png_sha256", "\"png_sha256\": \"", "\"png_sha256\": \"0"},
        {"a wrong record_sha256", "\"record_sha256\": \"", "\"record_sha256\": \"f"},
        {"a key out of order", "\"url_source\": \"address_bar\",\n  \"url_reason\": \"\"",
         "\"url_reason\": \"\",\n  \"url_source\": \"address_bar\""},
        {"a nested key out of order", "\"pid\": 1234,\n      \"exe_name\": \"editor\"",
         "\"exe_name\": \"editor\",\n      \"pid\": 1234"},
        {"an other schema", "\"schema_version\": 2", "\"schema_version\": 3"},
        {"a second line break at the end", "}\n", "}\n\n"},
    };
    const std::string original = read_file(json_path());
    for (const auto& c : cases) {
        // The good file is put back before every case, otherwise the lies would pile up and an
        // earlier one could cause the refusal.
        write_file(json_path(), original);
        // Replacing the first match could hit the closing brace of a nested object, so the extra
        // line break is added at the very end of the file instead.
        if (c.from == "}\n") {
            write_file(json_path(), original + "\n");
        } else {
            edit_json(c.from, c.to);
        }
        EXPECT_FALSE(testing::check_evidence_pair(save(), k_id)) << c.what;
    }
}

TEST_F(RecordChecker, RefusesAnImageThatIsNotTheHashedOne) {
    // The new bytes keep the PNG signature, and the JSON is untouched, so the mismatch with the
    // stored hash is what gives the swap away.
    write_file(save() / (k_id + ".png"), "\x89PNG\r\n\x1a\nanother image");
    EXPECT_FALSE(testing::check_evidence_pair(save(), k_id));
}

TEST_F(RecordChecker, RefusesAMissingHalf) {
    std::filesystem::remove(save() / (k_id + ".png"));
    EXPECT_FALSE(testing::check_evidence_pair(save(), k_id));
}

TEST_F(RecordChecker, HighlightPairIsCheckedAgainstItsParent) {
    const std::string png = "\x89PNG\r\n\x1a\nhighlight";
    auto highlight =
        save_highlight(save(), m_record, "2026-11-06T10:01:00.000Z", {{1, 2, 3, 4}, {0, 0, 5, 5}},
                       std::vector<std::uint8_t>(png.begin(), png.end()), linux_backend::posix_file_ops());
    ASSERT_TRUE(highlight) << highlight.error().message;
    const std::string name = k_id + ".highlight.json";
    // The untouched highlight has to pass first, which ties the refusal at the end to the single
    // changed digit.
    EXPECT_TRUE(testing::check_highlight_pair(save(), name));

    // A highlight that claims another parent no longer chains to the evidence record.
    const auto path = save() / name;
    std::string text = read_file(path);
    const auto at = text.find(m_record.record_sha256);
    ASSERT_NE(at, std::string::npos);
    // Swapping to 1 when the digit is 0, and to 0 otherwise, always changes the hash while keeping
    // it 64 valid hex digits. The refusal is therefore about the value and not about its form.
    text[at] = text[at] == '0' ? '1' : '0';
    write_file(path, text);
    EXPECT_FALSE(testing::check_highlight_pair(save(), name));
}

}  // namespace
}  // namespace tavelmorn
