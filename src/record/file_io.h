#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "base/io_error.h"
#include "platform/file_ops.h"

namespace tavelmorn {

// Creates or truncates the file, writes all bytes, flushes them to the disk and closes it. The
// first error is returned; the handle is closed in every case.
std::expected<void, IoError> write_file_synced(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes, FileOps& ops);

// The whole content of a regular file (a link to one is followed) of at most `max_bytes`; anything
// else (a device, a pipe, a folder, a longer file) is refused without reading it, so a name that
// someone pointed at /dev/zero or a huge file costs nothing.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                    FileOps& ops);

}  // namespace tavelmorn
