/*
 * Decides whether a Minisign signature vouches for a block of bytes. The public key and the
 * signature file are each unwrapped from base64, and the lines inside them are base64 again, so
 * decoding happens twice. Format and key id are checked before any cryptography, then the
 * signature over the bytes, and last the global signature over the trusted comment. The first
 * check that fails ends the run with its own message; success needs all of them.
 */
#include "platform/linux/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tavelmorn::linux_backend {
namespace {

constexpr std::size_t k_key_id_bytes = 8;
constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

std::unexpected<UpdaterError> failure(std::string text) {
    return std::unexpected(UpdaterError{std::move(text)});
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Four characters decode to three bytes, and the extra three cover a last group that is cut
    // short: 10 characters get 2 * 3 + 3 = 9 bytes and need at most 7.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so the comparison with the end of the text is what rejects trailing garbage. Blanks
    // and line breaks are skipped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The views point into the given text, which must outlive them. A final newline adds no empty
// line, but blank lines in between are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Minisign shows a key id as the little-endian number in hex.
std::string key_id_text(const std::uint8_t* id) {
    std::string out;
    // The test comes before the decrement, so the unsigned index ends cleanly after 0. Bytes 01 02
    // 03 04 05 06 07 08 print as 0807060504030201.
    for (std::size_t i = k_key_id_bytes; i-- > 0;) out += fmt::format("{:02X}", id[i]);
    return out;
}

struct PublicKey {
    std::array<std::uint8_t, k_key_id_bytes> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> read_public_key(const std::string& configured) {
    auto decoded = from_base64(configured);
    if (!decoded) return std::nullopt;
    std::string_view file(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    std::optional<std::vector<std::uint8_t>> line;
    // A whole key file has the key on its second line, still in base64. A bare key line has
    // already been decoded by the call above, so its bytes are used directly.
    if (file.starts_with(k_untrusted_prefix)) {
        auto lines = lines_of(file);
        if (lines.size() < 2) return std::nullopt;
        line = from_base64(lines[1]);
    } else {
        line = std::move(decoded);
    }
    // The length is 2 + 8 + 32 = 42 bytes: algorithm, key id, key. Keys are marked "Ed" even when
    // the signatures made with them are prehashed ("ED").
    if (!line || line->size() != 2 + k_key_id_bytes + crypto_sign_PUBLICKEYBYTES || (*line)[0] != 'E' ||
        (*line)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::copy_n(line->begin() + 2, k_key_id_bytes, key.id.begin());
    std::copy_n(line->begin() + 2 + k_key_id_bytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

}  // namespace

std::expected<void, UpdaterError> verify_minisign(std::span<const std::uint8_t> bytes,
                                                  const std::string& signature,
                                                  const std::string& public_key) {
    // A repeated call returns 1, which is not a failure, so each verification may initialise
    // again.
    if (sodium_init() < 0) return failure("the signature library could not be initialised");
    const std::optional<PublicKey> key = read_public_key(public_key);
    if (!key) return failure("the configured public key could not be decoded");

    auto file = from_base64(signature);
    if (!file) return failure("the signature could not be decoded: it is not base64");
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const std::vector<std::string_view> lines = lines_of(text);
    // The count is tested first because the lines are then read by index, up to lines[3].
    if (lines.size() < 4 || !lines[0].starts_with(k_untrusted_prefix) ||
        !lines[2].starts_with(k_trusted_prefix))
        return failure("the signature could not be decoded: it is not a Minisign signature file");
    auto signature_line = from_base64(lines[1]);
    // 2 + 8 + 64 = 74 bytes; the exact size keeps the pointers taken below within the buffer.
    if (!signature_line || signature_line->size() != 2 + k_key_id_bytes + crypto_sign_BYTES)
        return failure("the signature could not be decoded: its signature line is damaged");
    auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return failure("the signature could not be decoded: its global signature is damaged");

    const std::uint8_t* algorithm = signature_line->data();
    const std::uint8_t* key_id = algorithm + 2;
    const std::uint8_t* signed_bytes = key_id + k_key_id_bytes;
    const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return failure("the signature uses an algorithm that is not Minisign's");
    // The id only tells which key was meant and gives a clearer message; the proof is the
    // verification that follows.
    if (!std::equal(key->id.begin(), key->id.end(), key_id))
        return failure(fmt::format("the signature was made with another key (key id {}, expected {})",
                                   key_id_text(key_id), key_id_text(key->id.data())));

    int verified = -1;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        // No key is passed, so this is the plain 64-byte BLAKE2b hash, and the signature covers
        // that hash instead of the bytes themselves.
        crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signed_bytes, hash.data(), hash.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(signed_bytes, bytes.data(), bytes.size(), key->key.data());
    }
    if (verified != 0) return failure("the signature does not match the installer");

    const std::string_view trusted = lines[2].substr(k_trusted_prefix.size());
    // The signed message is the 64 signature bytes followed by the comment without its prefix or
    // line end. Including the signature ties the comment to it, so a comment taken from another
    // signature file fails here.
    std::vector<std::uint8_t> global_message(signed_bytes, signed_bytes + crypto_sign_BYTES);
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(),
                                    key->key.data()) != 0)
        return failure("the signature's trusted comment does not match its global signature");
    return {};
}

}  // namespace tavelmorn::linux_backend
