#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "image/geometry.h"
#include "platform/file_ops.h"
#include "record/highlight_record.h"
#include "record/meta.h"
#include "record/record.h"
#include "text/source_text.h"

namespace tavelmorn {

// The application data folder as the shell's path resolver answers it: the folder, or the
// resolver's error text.
using AppDataFolder = std::expected<std::filesystem::path, std::string>;

// Where captures in progress are staged: the application data folder joined with "staging".
std::expected<std::filesystem::path, std::string> staging_folder(const AppDataFolder& data_folder);

// "<id>.stage.reported" beside a stage pair: the status line has shown once that the pair cannot be
// finished because its final image name is taken, and the recovery says nothing more about it until
// it can.
inline constexpr std::string_view k_stage_reported_suffix = ".reported";

// "<id>.stage", the base name of a stage pair.
std::string stage_base_name(std::string_view id);
// "<id>.stage.reported" in the staging folder.
std::filesystem::path stage_reported_path(const std::filesystem::path& staging, std::string_view id);
// "<id>.highlight" for n = 1, "<id>.highlight-<n>" for n >= 2.
std::string highlight_base_name(std::string_view id, std::uint64_t n);

// Writes <id>.stage.png (the raw capture) and <id>.stage.json (the stage record) into the staging
// folder, creating it first.
std::expected<void, IoError> stage_capture(const std::filesystem::path& staging, const Meta& meta,
                                           std::span<const std::uint8_t> png, FileOps& ops);

// Writes the evidence pair <id>.png and <id>.json into the save folder (which must exist) and then
// removes the stage pair; after a failure the stage pair stays for the next start-up recovery.
std::expected<Record, IoError> save_record(const std::filesystem::path& staging,
                                           const std::filesystem::path& save_folder, const Meta& meta,
                                           const SourceText& text, std::span<const std::uint8_t> png,
                                           FileOps& ops);

// Writes a highlight pair beside the evidence pair under the first free highlight name.
std::expected<HighlightRecord, IoError> save_highlight(const std::filesystem::path& folder,
                                                       const Record& parent, std::string highlighted_at_utc,
                                                       std::vector<HighlightRect> rects,
                                                       std::span<const std::uint8_t> png, FileOps& ops);

// Deletes <id>.stage.json, then <id>.stage.png, then <id>.stage.reported; errors, a missing file
// included, are ignored.
void remove_stage_files(const std::filesystem::path& staging, std::string_view id, FileOps& ops);

// Leaves the mark (stage_reported_path), an empty file. It is not flushed and its failure is
// ignored: a mark that is missing only has the waiting pair reported at one more start.
void mark_stage_reported(const std::filesystem::path& mark, FileOps& ops);

}  // namespace tavelmorn
