#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "base/io_error.h"

namespace tavelmorn {

// The primitive file operations that the evidence files and the settings file are written with.
// Everything above this seam is the program's own sequencing (what is written first, what is
// removed after a failure); tests put a double here to make any single step fail.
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
    ReadWhole,
};

enum class OpenMode : std::uint8_t {
    CreateOrTruncate,
    CreateNew,  // fails with already-exists when any entry has that name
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
    // The whole content of a regular file (a link to one is followed) of at most `max_bytes`; anything
    // else (a device, a pipe, a folder, a longer file) is refused without reading it, so a name that
    // someone pointed at /dev/zero or a huge file costs nothing.
    virtual std::expected<std::string, IoError> read_whole(const std::filesystem::path& path,
                                                           std::size_t max_bytes) = 0;
    // Whether any entry (file, folder, link, dangling link included) answers to the name, queried
    // without following links. Any error of the query counts as no entry.
    virtual bool is_taken(const std::filesystem::path& path) = 0;
    // Whether the path names an existing folder, following links; every error counts as no.
    virtual bool is_folder(const std::filesystem::path& path) = 0;
};

// The operating system's file operations.
FileOps& posix_file_ops();

}  // namespace tavelmorn

namespace tavelmorn {

// Creates or truncates the file, writes all bytes, flushes them to the disk and closes it. The
// first error is returned; the handle is closed in every case.
std::expected<void, IoError> write_file_synced(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes,
                                               FileOps& ops = posix_file_ops());

}  // namespace tavelmorn
