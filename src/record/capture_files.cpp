#include "record/capture_files.h"

#include <fmt/format.h>

#include "record/live_capture.h"
#include "record/pair_writer.h"

namespace tavelmorn {

std::expected<std::filesystem::path, std::string> staging_folder(const AppDataFolder& data_folder) {
    if (!data_folder) return std::unexpected(data_folder.error());
    return *data_folder / "staging";
}

std::string stage_base_name(std::string_view id) {
    return fmt::format("{}.stage", id);
}

std::filesystem::path stage_reported_path(const std::filesystem::path& staging, std::string_view id) {
    return staging / (stage_base_name(id) + std::string(k_stage_reported_suffix));
}

std::string highlight_base_name(std::string_view id, std::uint64_t n) {
    if (n <= 1) return fmt::format("{}.highlight", id);
    return fmt::format("{}.highlight-{}", id, n);
}

std::expected<void, IoError> stage_capture(const std::filesystem::path& staging, const Meta& meta,
                                           std::span<const std::uint8_t> png, FileOps& ops) {
    if (auto created = ops.create_folders(staging); !created) return created;
    return write_pair_atomically(staging, stage_base_name(meta.id), png, meta_to_json(meta), ops);
}

std::expected<Record, IoError> save_record(const std::filesystem::path& staging,
                                           const std::filesystem::path& save_folder, const Meta& meta,
                                           const SourceText& text, std::span<const std::uint8_t> png,
                                           FileOps& ops) {
    Record record = build_record(meta, text, png);
    if (auto written = write_pair_atomically(save_folder, record.id, png, record_to_json(record), ops);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    remove_stage_files(staging, meta.id, ops);
    return record;
}

std::expected<HighlightRecord, IoError> save_highlight(const std::filesystem::path& folder,
                                                       const Record& parent, std::string highlighted_at_utc,
                                                       std::vector<HighlightRect> rects,
                                                       std::span<const std::uint8_t> png, FileOps& ops) {
    // Its temporary files are this run's, not an interrupted write for the recovery to clear.
    const LiveCaptureMark live(parent.id);
    // A candidate is free when neither of its two files is there; a name taken by anything, even a
    // lone file of a broken pair, is skipped and never reused.
    std::string name;
    for (std::uint64_t n = 1;; ++n) {
        name = highlight_base_name(parent.id, n);
        if (!ops.is_taken(folder / (name + ".png")) && !ops.is_taken(folder / (name + ".json"))) break;
    }
    HighlightRecord record =
        build_highlight_record(parent, std::move(highlighted_at_utc), std::move(rects), name + ".png", png);
    if (auto written = write_pair_atomically(folder, name, png, highlight_record_to_json(record), ops);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return record;
}

void remove_stage_files(const std::filesystem::path& staging, std::string_view id, FileOps& ops) {
    const std::string base = stage_base_name(id);
    // An id read back from a stage file names nothing outside the staging folder.
    if (!is_plain_file_name(base)) return;
    // The JSON goes first: a PNG left alone by an interruption is never taken for a staged capture.
    (void)ops.remove_file(staging / (base + ".json"));
    (void)ops.remove_file(staging / (base + ".png"));
    (void)ops.remove_file(staging / (base + std::string(k_stage_reported_suffix)));
}

void mark_stage_reported(const std::filesystem::path& mark, FileOps& ops) {
    auto handle = ops.open_for_writing(mark, OpenMode::CreateOrTruncate);
    if (handle) (void)ops.close(*handle);
}

}  // namespace tavelmorn
