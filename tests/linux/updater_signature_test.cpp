// Minisign signatures checked with libsodium against keys and signatures made by the real
// `minisign` tool: both signature forms accepted; a flipped byte in the installer, the signature
// or the trusted comment, another key's signature and texts that are no signature refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minisign_tool.h"
#include "platform/linux/minisign.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using linux_backend::verify_minisign;
using ::testing::HasSubstr;
using testing::MinisignFormat;

const std::string k_installer = "#!/bin/sh\necho 'installing 0.3.0'\n";

// GoogleTest builds a new fixture for each test, so each one works with its own directory and two
// newly made key pairs: one that signs and one that plays the stranger. A failed ASSERT in SetUp
// keeps the test body from running with empty keys.
class UpdaterSignature : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "keys");
        std::filesystem::create_directories(dir / "other");
        auto made = testing::make_minisign_key_pair(dir / "keys");
        ASSERT_TRUE(made) << made.error();
        keys = *made;
        auto other_made = testing::make_minisign_key_pair(dir / "other");
        ASSERT_TRUE(other_made) << other_made.error();
        other = *other_made;
        testing::write_file(dir / "installer", k_installer);
    }

    // Signs the installer file that SetUp wrote, so the signature covers exactly the bytes of
    // k_installer. If the tool fails, the failure is recorded and an empty string is returned,
    // which the verifier then refuses.
    std::string sign(const testing::MinisignKeyPair& with, MinisignFormat format) {
        auto signature =
            testing::minisign_sign(with, dir / "installer", format, "timestamp:1700000000\tfile:installer");
        EXPECT_TRUE(signature) << signature.error();
        return signature.value_or("");
    }

    static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

    // The signature file with one line replaced by what `change` makes of it.
    static std::string edit_line(const std::string& signature, std::size_t index,
                                 const std::function<std::string(std::string)>& change) {
        // The signature text is base64 around the whole minisign file, and some lines inside that
        // file are base64 again. This removes the outer layer; flip_decoded handles the inner one.
        std::string file = testing::base64_decode(signature);
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < file.size()) {
            std::size_t end = file.find('\n', at);
            // For a last line without a newline, end is npos and the count becomes huge; substr
            // cuts it to the rest of the file, and the next line ends the loop.
            lines.push_back(file.substr(at, end - at));
            at = end == std::string::npos ? file.size() : end + 1;
        }
        // The lines of a minisign file are 0 the untrusted comment, 1 the signature, 2 the trusted
        // comment and 3 the global signature. An index past the end throws instead of leaving the
        // file unchanged.
        lines.at(index) = change(lines.at(index));
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return testing::base64_encode(out);
    }
    // A line of base64 with one of its decoded bytes flipped.
    static std::string flip_decoded(const std::string& line, std::size_t byte) {
        std::string raw = testing::base64_decode(line);
        // Flipping one bit and encoding again keeps the line valid base64 of the same length, so
        // the refusal has to come from the cryptographic check and not from decoding.
        raw.at(byte) = static_cast<char>(raw.at(byte) ^ 0x01);
        return testing::base64_encode(raw);
    }

    testing::TempDir dir;
    testing::MinisignKeyPair keys;
    testing::MinisignKeyPair other;
};

TEST_F(UpdaterSignature, BothFormsOfMinisignAreAccepted) {
    for (MinisignFormat format : {MinisignFormat::Prehashed, MinisignFormat::Legacy}) {
        SCOPED_TRACE(format == MinisignFormat::Prehashed ? "prehashed" : "legacy");
        auto verified = verify_minisign(bytes(k_installer), sign(keys, format), keys.public_key);
        EXPECT_TRUE(verified) << verified.error().text();
    }
    // The bare key line of the public-key file does as well.
    const std::string file = testing::base64_decode(keys.public_key);
    // Skips the comment line of the public-key file and takes the 56 base64 characters after it.
    // They decode to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
    const std::string key_line = file.substr(file.find('\n') + 1, 56);
    EXPECT_TRUE(verify_minisign(bytes(k_installer), sign(keys, MinisignFormat::Prehashed), key_line));
}

TEST_F(UpdaterSignature, AnyChangeIsRefused) {
    for (MinisignFormat format : {MinisignFormat::Prehashed, MinisignFormat::Legacy}) {
        SCOPED_TRACE(format == MinisignFormat::Prehashed ? "prehashed" : "legacy");
        const std::string good = sign(keys, format);
        struct Case {
            const char* name;
            std::string installer;
            std::string signature;
            std::string public_key;
            std::string error;
        };
        std::string flipped_installer = k_installer;
        // Index 12 is the h of echo, since the first line takes up indexes 0 to 9. The flip turns
        // it into H, leaving the length unchanged.
        flipped_installer[12] ^= 0x20;
        // Each case differs from a good set in one input, and its error text shows which check
        // refused it. The decoded signature line holds 2 algorithm bytes, 8 key id bytes and 64
        // signature bytes, so byte 40 lies in the signature and leaves the key id intact; a flip
        // in bytes 2 to 9 would point to another key instead. The global signature covers the
        // signature and the trusted comment, so that same flip breaks it too, and the expected
        // text fixes that the installer mismatch is the one reported.
        const std::vector<Case> cases = {
            {"a flipped byte in the installer", flipped_installer, good, keys.public_key,
             "the signature does not match the installer"},
            {"a byte more in the installer", k_installer + "\n", good, keys.public_key,
             "the signature does not match the installer"},
            {"a flipped byte in the signature", k_installer,
             edit_line(good, 1, [](std::string l) { return flip_decoded(l, 40); }), keys.public_key,
             "the signature does not match the installer"},
            {"a changed trusted comment", k_installer,
             edit_line(good, 2, [](std::string l) { return l + "\tfile:other"; }), keys.public_key,
             "the signature's trusted comment does not match its global signature"},
            {"a flipped byte in the global signature", k_installer,
             edit_line(good, 3, [](std::string l) { return flip_decoded(l, 5); }), keys.public_key,
             "the signature's trusted comment does not match its global signature"},
            {"another key's signature", k_installer, sign(other, format), keys.public_key,
             "the signature was made with another key"},
            {"the right signature against another key", k_installer, good, other.public_key,
             "the signature was made with another key"},
            {"no base64", k_installer, "not base64 at all!", keys.public_key,
             "the signature could not be decoded"},
            {"not a signature file", k_installer, testing::base64_encode("hello\n"), keys.public_key,
             "the signature could not be decoded"},
            {"an empty signature", k_installer, "", keys.public_key, "the signature could not be decoded"},
            {"no key", k_installer, good, "", "the configured public key could not be decoded"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto verified = verify_minisign(bytes(c.installer), c.signature, c.public_key);
            ASSERT_FALSE(verified);
            EXPECT_THAT(verified.error().text(), HasSubstr(c.error));
        }
    }
}

}  // namespace
}  // namespace tavelmorn
