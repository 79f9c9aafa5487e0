#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/file_ops.h"

namespace tavelmorn::fakes {

// Another set of file operations (the real ones, as a rule) with scripted failures: the n-th call of an
// operation fails with a chosen OS error code. A failing write writes half of its bytes first (a torn write),
// a failing close still closes, every other failing call leaves the disk alone.
class FaultyFileOps final : public FileOps {
  public:
    explicit FaultyFileOps(FileOps& real) : m_real(real) {}

    // `occurrence` counts from 1 over all calls of `op` made through this object.
    void fail(FileOp op, int occurrence, int error_code) { m_failures[{op, occurrence}] = error_code; }
    // Called before every operation with the path it concerns (the opened path for handle calls).
    std::function<void(FileOp, const std::filesystem::path&)> before;

    struct Call {
        FileOp op;
        std::filesystem::path path;
    };
    const std::vector<Call>& calls() const { return m_calls; }
    int count(FileOp op) const;

    std::expected<int, IoError> open_for_writing(const std::filesystem::path& path, OpenMode mode) override;
    std::expected<void, IoError> write_all(int handle, std::span<const std::uint8_t> bytes) override;
    std::expected<void, IoError> sync(int handle) override;
    std::expected<void, IoError> close(int handle) override;
    std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) override;
    std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override;
    std::expected<void, IoError> remove_file(const std::filesystem::path& path) override;
    std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) override;
    std::expected<void, IoError> create_folders(const std::filesystem::path& folder) override;
    std::expected<int, IoError> open_for_reading(const std::filesystem::path& path) override;
    std::expected<FileFacts, IoError> inspect(int handle) override;
    std::expected<std::size_t, IoError> read_some(int handle, std::span<char> buffer) override;
    bool is_taken(const std::filesystem::path& path) override { return m_real.is_taken(path); }
    bool is_folder(const std::filesystem::path& path) override { return m_real.is_folder(path); }

  private:
    // Logs the call and returns the scripted error code for it, or 0.
    int enter(FileOp op, const std::filesystem::path& path);
    std::filesystem::path path_of(int handle) const;

    FileOps& m_real;
    std::map<std::pair<FileOp, int>, int> m_failures;
    std::map<FileOp, int> m_counts;
    std::map<int, std::filesystem::path> m_open;
    std::vector<Call> m_calls;
};

}  // namespace tavelmorn::fakes
