#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "platform/file_ops.h"
#include "record/meta.h"

namespace tavelmorn {

// Far above anything the program stages: a stage record is a few kilobytes plus the source texts,
// a stage image at most the desktop's pixels compressed. A longer file is not one of ours.
inline constexpr std::size_t k_stage_record_max_bytes = 64u << 20;
inline constexpr std::size_t k_stage_image_max_bytes = 1u << 30;

// One capture of an earlier run that was staged but never saved.
struct StagedCapture {
    // Read back from <id>.stage.json.
    Meta meta;
    // The whole content of <id>.stage.png.
    std::vector<std::uint8_t> png;
};

// What a scan found; the error is the first one met, and the scan went on after it.
struct StagingScan {
    std::vector<StagedCapture> captures;
    std::optional<IoError> error;
    // Set when the error is that a stage pair waits for its final image name: the mark to leave
    // once that text has reached the user (mark_stage_reported), and not before, so that a pair
    // whose text another error kept off the status line is reported again at the next start.
    std::optional<std::filesystem::path> mark_when_shown;
};

// A hyphenated UUID of version 7, hexadecimal digits in either case.
bool is_uuid_v7(std::string_view text);
// "<uuid v7>.stage.json", exactly 47 bytes. Names are tested as lossy UTF-8.
bool is_stage_record_name(std::string_view name);
// A temporary file of the pair writer: "<uuid v7>...tavelmorn-part".
bool is_part_file_name(std::string_view name);
// A temporary file that ends in ".json.tavelmorn-part".
bool is_json_part_file_name(std::string_view name);

// Deletes the pair writer's temporary files left in the folder by an interruption, and the PNG of
// a pair whose JSON never reached its final name. Names of other programs are never touched, nor
// those of a live capture of this process (record/live_capture.h). Goes on after errors and
// returns the first.
std::expected<void, IoError> clean_part_files(const std::filesystem::path& folder, FileOps& ops);

// Cleans both folders, removes the stage pairs whose evidence JSON is already in the save folder
// (and a stage image left alone by a kill after its record was deleted), and reads every other stage
// pair, in listing order, except those of a live capture of this process. A stage pair that cannot
// be read stays where it is. A stage pair whose final image is in the save folder without its record
// is not read: it is reported (an already-exists error) at every start until its mark says that the
// text was shown, then skipped without a word until the image is gone.
StagingScan scan_staging(const std::filesystem::path& staging, const std::filesystem::path& save_folder,
                         FileOps& ops);

}  // namespace tavelmorn
