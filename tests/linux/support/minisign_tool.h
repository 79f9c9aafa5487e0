#pragma once

// Key pairs and signatures made by the real `minisign` tool, for the updater's tests.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavelmorn::testing {

struct MinisignKeyPair {
    std::filesystem::path public_key_file;
    std::filesystem::path secret_key_file;
    // The base64 text of the whole public-key file, as a build configures it.
    std::string public_key;
};

enum class MinisignFormat : std::uint8_t {
    // BLAKE2b-512 of the file signed: minisign's default.
    Prehashed,
    // The file itself signed (minisign -l).
    Legacy,
};

// A new key pair without a password in the folder.
std::expected<MinisignKeyPair, std::string> make_minisign_key_pair(const std::filesystem::path& folder);
// Signs the file: the base64 text of the whole signature file that minisign wrote.
std::expected<std::string, std::string> minisign_sign(const MinisignKeyPair& keys,
                                                      const std::filesystem::path& file,
                                                      MinisignFormat format,
                                                      const std::string& trusted_comment = "timestamp:1");

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace tavelmorn::testing
