/*
 * Forwards file operations to a real implementation and makes chosen calls fail with a scripted
 * error code. Each operation first passes through enter, which logs it, runs the test's hook,
 * counts it and looks up a failure. A scripted failure usually skips the real call, but a write
 * still stores half its bytes and a close still closes. Open handles are mapped to their paths, so
 * that calls given just a handle can be logged by file.
 */
#include "fakes/faulty_file_ops.h"

namespace tavelmorn::fakes {

namespace {

// The result converts to an expected of any value type, so one helper serves operations that
// return handles, sizes or nothing.
std::unexpected<IoError> failure(int code) {
    return std::unexpected(IoError::from_errno(code));
}

}  // namespace

int FaultyFileOps::count(FileOp op) const {
    auto it = m_counts.find(op);
    return it == m_counts.end() ? 0 : it->second;
}

// Returns 0 to go ahead, otherwise the error code. Occurrences count from 1 per kind of operation,
// across all files: a failure under Write and 2 hits the second write, however many syncs came
// between.
int FaultyFileOps::enter(FileOp op, const std::filesystem::path& path) {
    m_calls.push_back({op, path});
    // The hook runs before the count rises, so count(op) inside it gives the number of earlier
    // calls.
    if (before) before(op, path);
    const int occurrence = ++m_counts[op];
    auto it = m_failures.find({op, occurrence});
    return it == m_failures.end() ? 0 : it->second;
}

// An unknown handle gives an empty path, so the call is still logged and counted.
std::filesystem::path FaultyFileOps::path_of(int handle) const {
    auto it = m_open.find(handle);
    return it == m_open.end() ? std::filesystem::path() : it->second;
}

std::expected<int, IoError> FaultyFileOps::open_for_writing(const std::filesystem::path& path,
                                                            OpenMode mode) {
    if (int code = enter(FileOp::Open, path)) return failure(code);
    auto handle = m_real.open_for_writing(path, mode);
    if (handle) m_open[*handle] = path;
    return handle;
}

std::expected<void, IoError> FaultyFileOps::write_all(int handle, std::span<const std::uint8_t> bytes) {
    // A failing write leaves a partial file: of 5 bytes, 2 reach the real write. Its own result is
    // dropped because the scripted code is what the caller must see.
    if (int code = enter(FileOp::Write, path_of(handle))) {
        (void)m_real.write_all(handle, bytes.first(bytes.size() / 2));
        return failure(code);
    }
    return m_real.write_all(handle, bytes);
}

std::expected<void, IoError> FaultyFileOps::sync(int handle) {
    if (int code = enter(FileOp::Sync, path_of(handle))) return failure(code);
    return m_real.sync(handle);
}

std::expected<void, IoError> FaultyFileOps::close(int handle) {
    // The path is looked up before the entry is erased. The real handle is closed even when a
    // failure is scripted, so it does not leak, and the scripted code takes precedence over the
    // real result.
    const int code = enter(FileOp::Close, path_of(handle));
    m_open.erase(handle);
    auto closed = m_real.close(handle);
    if (code) return failure(code);
    return closed;
}

std::expected<void, IoError> FaultyFileOps::rename_no_replace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) {
    // Renames are logged under the target path, not the source.
    if (int code = enter(FileOp::RenameNoReplace, to)) return failure(code);
    return m_real.rename_no_replace(from, to);
}

std::expected<void, IoError> FaultyFileOps::rename_replace(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
    if (int code = enter(FileOp::RenameReplace, to)) return failure(code);
    return m_real.rename_replace(from, to);
}

std::expected<void, IoError> FaultyFileOps::remove_file(const std::filesystem::path& path) {
    if (int code = enter(FileOp::Remove, path)) return failure(code);
    return m_real.remove_file(path);
}

std::expected<void, IoError> FaultyFileOps::sync_folder(const std::filesystem::path& folder) {
    if (int code = enter(FileOp::SyncFolder, folder)) return failure(code);
    return m_real.sync_folder(folder);
}

std::expected<void, IoError> FaultyFileOps::create_folders(const std::filesystem::path& folder) {
    if (int code = enter(FileOp::CreateFolders, folder)) return failure(code);
    return m_real.create_folders(folder);
}

std::expected<int, IoError> FaultyFileOps::open_for_reading(const std::filesystem::path& path) {
    if (int code = enter(FileOp::OpenForReading, path)) return failure(code);
    auto handle = m_real.open_for_reading(path);
    // Reading and writing handles share one map, so close and path_of work for both.
    if (handle) m_open[*handle] = path;
    return handle;
}

std::expected<FileFacts, IoError> FaultyFileOps::inspect(int handle) {
    if (int code = enter(FileOp::Inspect, path_of(handle))) return failure(code);
    return m_real.inspect(handle);
}

std::expected<std::size_t, IoError> FaultyFileOps::read_some(int handle, std::span<char> buffer) {
    if (int code = enter(FileOp::Read, path_of(handle))) return failure(code);
    return m_real.read_some(handle, buffer);
}

}  // namespace tavelmorn::fakes
