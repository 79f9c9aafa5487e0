/*
 * Hashes byte ranges with OpenSSL and returns hexadecimal text. Both overloads pass a pointer and
 * a size to one helper, which ends the process rather than return a wrong digest.
 */
#include "record/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace tavelmorn {

namespace {

std::string digest_hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        std::fputs("sha256_hex: the digest failed\n", stderr);
        std::abort();
    }
    static constexpr char hex[] = "0123456789abcdef";
    // Two digits for each of the 32 bytes, high half first: 0xAF becomes "af".
    std::string out(64, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return digest_hex(bytes.data(), bytes.size());
}

std::string sha256_hex(std::string_view text) {
    return digest_hex(text.data(), text.size());
}

}  // namespace tavelmorn
