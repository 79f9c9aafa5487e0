/*
 * Writes a byte span durably and reads a regular file whole up to a size limit, with the system
 * work done through the caller's FileOps. Both public functions open a handle, run their steps on
 * it and close it before returning, whatever the steps gave. The first error from a step stops the
 * ones that depend on it and goes back to the caller.
 */
#include "record/file_io.h"

#include <array>
#include <string>
#include <utility>

namespace tavelmorn {

namespace {

IoError too_long(const std::filesystem::path& path, std::size_t max_bytes) {
    return IoError{IoErrorKind::InvalidData,
                   display_path(path) + " is longer than " + std::to_string(max_bytes) + " bytes"};
}

// Reads the open file to its end; the bound is checked again while reading, as the file may grow.
std::expected<std::string, IoError> read_to_end(int handle, const std::filesystem::path& path,
                                                std::size_t max_bytes, std::size_t expected_bytes,
                                                FileOps& ops) {
    std::string bytes;
    // The expected size only sizes the reservation; the loop goes by what the reads return.
    bytes.reserve(expected_bytes);
    std::array<char, 65536> buffer;
    for (;;) {
        auto got = ops.read_some(handle, buffer);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return bytes;
        // Checked before appending, so the string stays within the limit: with max_bytes 100 and
        // 90 bytes held, a read of 20 makes 110 and is refused, while a read of 10 passes.
        if (bytes.size() + *got > max_bytes) return std::unexpected(too_long(path, max_bytes));
        bytes.append(buffer.data(), *got);
    }
}

}  // namespace

std::expected<void, IoError> write_file_synced(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes, FileOps& ops) {
    auto handle = ops.open_for_writing(path, OpenMode::CreateOrTruncate);
    if (!handle) return std::unexpected(std::move(handle.error()));
    auto written = ops.write_all(*handle, bytes);
    // A failed write skips the flush and keeps its own error in `written`.
    if (written) written = ops.sync(*handle);
    auto closed = ops.close(*handle);
    // A write or flush error came first, so it outranks the result of the close.
    if (!written) return written;
    return closed;
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                    FileOps& ops) {
    auto handle = ops.open_for_reading(path);
    if (!handle) return std::unexpected(std::move(handle.error()));
    // The lambda gives its early returns one way out, so the close below runs after each of them.
    auto result = [&]() -> std::expected<std::string, IoError> {
        auto facts = ops.inspect(*handle);
        if (!facts) return std::unexpected(std::move(facts.error()));
        if (!facts->regular)
            return std::unexpected(
                IoError{IoErrorKind::InvalidData, display_path(path) + " is not a regular file"});
        if (facts->size_bytes > max_bytes) return std::unexpected(too_long(path, max_bytes));
        return read_to_end(*handle, path, max_bytes, static_cast<std::size_t>(facts->size_bytes), ops);
    }();
    // A failed close of a file that was only read loses nothing.
    (void)ops.close(*handle);
    return result;
}

}  // namespace tavelmorn
