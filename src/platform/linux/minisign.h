#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/updater.h"

namespace tavelmorn::linux_backend {

// Checks a Minisign signature with libsodium: `signature` is the base64 text of the whole file that
// `minisign -S` writes (prehashed with BLAKE2b-512, or legacy with -l), `public_key` the base64
// text of the whole public-key file (its bare key line is accepted too). The key ids must match,
// the signature must hold over the bytes, and the global signature over the signature and its
// trusted comment.
std::expected<void, UpdaterError> verify_minisign(std::span<const std::uint8_t> bytes,
                                                  const std::string& signature,
                                                  const std::string& public_key);

}  // namespace tavelmorn::linux_backend
