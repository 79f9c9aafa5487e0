#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/io_error.h"

namespace tavelmorn {

// The primitive file operations that the evidence files, the stage files and the settings file are
// written and read with. Everything above this seam is the program's own sequencing (what is
// written first, what is removed after a failure, how far a read may go); tests put a double here
// to make any single step fail.
enum class FileOp : std::uint8_t {
    Open,
    Write,
    Sync,
    Close,
    RenameNoReplace,
    RenameReplace,
    Remove,
    SyncFolder,
    CreateFolders,
    OpenForReading,
    Inspect,
    Read,
};

enum class OpenMode : std::uint8_t {
    CreateOrTruncate,
    CreateNew,  // fails with already-exists when any entry has that name
};

// What an open file is, as far as a bounded read needs to know before it reads a byte.
struct FileFacts {
    bool regular = false;
    std::uint64_t size_bytes = 0;
};

class FileOps {
  public:
    virtual ~FileOps() = default;

    // A handle for writing; it never follows a symbolic link at `path`, so a link planted under a
    // temporary name cannot redirect the write to another file.
    virtual std::expected<int, IoError> open_for_writing(const std::filesystem::path& path,
                                                         OpenMode mode) = 0;
    virtual std::expected<void, IoError> write_all(int handle, std::span<const std::uint8_t> bytes) = 0;
    // Flushes the file's data and metadata to the disk.
    virtual std::expected<void, IoError> sync(int handle) = 0;
    virtual std::expected<void, IoError> close(int handle) = 0;
    // Moves `from` to `to` in one step and fails with already-exists when `to` is taken, also when it
    // appears at the last moment; either the file is at `to` afterwards or nothing changed.
    virtual std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) = 0;
    // Moves `from` to `to` in one step, replacing a file at `to`.
    virtual std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) = 0;
    // Deletes one directory entry (a link itself, never its target).
    virtual std::expected<void, IoError> remove_file(const std::filesystem::path& path) = 0;
    // Makes the folder's entries (names just created or renamed into it) durable.
    virtual std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) = 0;
    // Creates the folder and every missing parent; an existing folder is fine.
    virtual std::expected<void, IoError> create_folders(const std::filesystem::path& folder) = 0;
    // A handle for reading; a link is followed. The open never waits: a pipe that nobody writes to
    // opens at once, and the caller learns from inspect() that it is no regular file.
    virtual std::expected<int, IoError> open_for_reading(const std::filesystem::path& path) = 0;
    virtual std::expected<FileFacts, IoError> inspect(int handle) = 0;
    // Reads at most buffer.size() bytes; 0 means the end of the file.
    virtual std::expected<std::size_t, IoError> read_some(int handle, std::span<char> buffer) = 0;
    // Whether any entry (file, folder, link, dangling link included) answers to the name, queried
    // without following links. Any error of the query counts as no entry.
    virtual bool is_taken(const std::filesystem::path& path) = 0;
    // Whether the path names an existing folder, following links; every error counts as no.
    virtual bool is_folder(const std::filesystem::path& path) = 0;
};

}  // namespace tavelmorn
