#include "capture/recovery_scan.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "base/utf8.h"
#include "record/capture_files.h"
#include "record/file_io.h"
#include "record/live_capture.h"
#include "record/pair_writer.h"

namespace tavelmorn {

namespace {

constexpr std::size_t k_uuid_length = 36;
constexpr std::string_view k_stage_record_suffix = ".stage.json";
constexpr std::string_view k_stage_image_suffix = ".stage.png";
constexpr std::string_view k_json_part_suffix = ".json.tavelmorn-part";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps the first error of a clean-up or scan; later ones are dropped.
void keep_first(std::optional<IoError>& first, IoError error) {
    if (!first) first = std::move(error);
}

std::filesystem::path with_suffix(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view suffix) {
    std::string name(stem);
    name.append(suffix);
    return folder / name;
}

// The entries of a folder in listing order, by their raw names. A listing that cannot start is
// returned as the error; an entry that cannot be read ends the listing, and its error is given
// with the names read so far.
struct Listing {
    std::vector<std::string> names;
    std::optional<IoError> error;
};

std::expected<Listing, IoError> list_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    Listing listing;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        listing.names.push_back(it->path().filename().native());
    }
    if (ec) listing.error = IoError::from_errno(ec.value());
    return listing;
}

// Whether the save folder holds the evidence JSON: any entry whose attributes can be read with
// links followed counts, so the capture is taken as saved.
bool holds_entry_following_links(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

IoError stage_error(std::string_view id, IoErrorKind kind, std::string_view text) {
    return IoError{kind, fmt::format("stage {}: {}", id, text)};
}

std::expected<StagedCapture, IoError> read_staged(const std::filesystem::path& staging, std::string_view id,
                                                  FileOps& ops) {
    const std::string base = stage_base_name(id);
    auto json = read_whole_file(with_suffix(staging, base, ".json"), k_stage_record_max_bytes, ops);
    if (!json) return std::unexpected(stage_error(id, json.error().kind, json.error().text()));
    auto meta = parse_meta_json(*json);
    if (!meta) return std::unexpected(stage_error(id, IoErrorKind::InvalidData, meta.error().text()));
    // Every final name of the capture is made from the id inside the record: a stage record that
    // names another capture would have the recovery write or delete that capture's files.
    if (meta->id != id) {
        return std::unexpected(
            stage_error(id, IoErrorKind::InvalidData,
                        fmt::format("the stage record names another capture ({})", lossy_utf8(meta->id))));
    }
    auto png = read_whole_file(with_suffix(staging, base, ".png"), k_stage_image_max_bytes, ops);
    if (!png) return std::unexpected(stage_error(id, png.error().kind, png.error().text()));
    return StagedCapture{std::move(*meta), to_bytes(*png)};
}

}  // namespace

bool is_uuid_v7(std::string_view text) {
    if (text.size() != k_uuid_length) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    // The high four bits of the seventh byte: the first digit of the third group.
    return text[14] == '7';
}

bool is_stage_image_name(std::string_view name) {
    const std::string text = lossy_utf8(name);
    return text.size() == k_uuid_length + k_stage_image_suffix.size() &&
           text.ends_with(k_stage_image_suffix) &&
           is_uuid_v7(std::string_view(text).substr(0, k_uuid_length));
}

bool is_stage_record_name(std::string_view name) {
    const std::string text = lossy_utf8(name);
    return text.size() == k_uuid_length + k_stage_record_suffix.size() &&
           text.ends_with(k_stage_record_suffix) &&
           is_uuid_v7(std::string_view(text).substr(0, k_uuid_length));
}

bool is_part_file_name(std::string_view name) {
    const std::string text = lossy_utf8(name);
    // A UUID is ASCII, so when the first 36 bytes are one they end on a character boundary.
    return text.size() >= k_uuid_length && text.ends_with(part_suffix) &&
           is_uuid_v7(std::string_view(text).substr(0, k_uuid_length));
}

bool is_json_part_file_name(std::string_view name) {
    return is_part_file_name(name) && lossy_utf8(name).ends_with(k_json_part_suffix);
}

std::expected<void, IoError> clean_part_files(const std::filesystem::path& folder, FileOps& ops) {
    auto listing = list_folder(folder);
    if (!listing) return std::unexpected(std::move(listing.error()));
    std::optional<IoError> first;
    for (const std::string& name : listing->names) {
        if (!is_part_file_name(name)) continue;
        // A pair that a capture of this run is writing is not the remains of an interruption.
        if (is_live_capture(std::string_view(name).substr(0, k_uuid_length))) continue;
        if (auto removed = remove_if_present(folder / name, ops); !removed)
            keep_first(first, removed.error());
        if (!is_json_part_file_name(name)) continue;
        // The suffix is ASCII, so the raw name ends with it as its lossy form does; the paths are
        // made from the raw bytes so that they name the entries that are really there.
        const std::string_view stem =
            std::string_view(name).substr(0, name.size() - k_json_part_suffix.size());
        // A JSON under its final name means the pair was completed; only a PNG without it is left over
        // from a write that stopped between its two renames.
        if (ops.is_taken(with_suffix(folder, stem, ".json"))) continue;
        if (auto removed = remove_if_present(with_suffix(folder, stem, ".png"), ops); !removed)
            keep_first(first, removed.error());
    }
    if (listing->error) keep_first(first, *listing->error);
    if (first) return std::unexpected(std::move(*first));
    return {};
}

StagingScan scan_staging(const std::filesystem::path& staging, const std::filesystem::path& save_folder,
                         FileOps& ops) {
    StagingScan scan;
    if (ops.is_folder(save_folder)) {
        if (auto cleaned = clean_part_files(save_folder, ops); !cleaned)
            keep_first(scan.error, cleaned.error());
    }
    if (!ops.is_folder(staging)) return scan;
    if (auto cleaned = clean_part_files(staging, ops); !cleaned) keep_first(scan.error, cleaned.error());

    auto listing = list_folder(staging);
    if (!listing) {
        keep_first(scan.error, std::move(listing.error()));
        return scan;
    }
    for (const std::string& name : listing->names) {
        const bool record = is_stage_record_name(name);
        if (!record && !is_stage_image_name(name)) continue;
        const std::string_view id = std::string_view(name).substr(0, k_uuid_length);
        // The recovery runs beside the captures taken meanwhile: a stage pair of this run is
        // finished by its own capture job.
        if (is_live_capture(id)) continue;
        const std::string base = stage_base_name(id);
        const bool saved = holds_entry_following_links(with_suffix(save_folder, id, ".json"));
        if (!record) {
            // A stage image alone: an interruption between the two deletions of a capture that was
            // saved. One whose capture is not in the save folder may be all that is left of it.
            if (saved && !ops.is_taken(with_suffix(staging, base, ".json"))) {
                if (auto removed = remove_if_present(staging / name, ops); !removed)
                    keep_first(scan.error, removed.error());
            }
            continue;
        }
        if (saved) {
            remove_stage_files(staging, id, ops);
            continue;
        }
        // The final image is there without its record (a write whose clean-up failed too): the pair
        // can never be placed under its names, and the image is never replaced. The stage pair waits,
        // unread, until the image has been moved away. That is said until the status line has shown
        // it once: only one error reaches the line, and the mark is left by the report that shows
        // this one, so a wait hidden behind another error is said again at the next start.
        const std::filesystem::path final_png = with_suffix(save_folder, id, ".png");
        const std::filesystem::path reported = stage_reported_path(staging, id);
        if (ops.is_taken(final_png)) {
            if (ops.is_taken(reported)) continue;
            if (!scan.error) scan.mark_when_shown = reported;
            keep_first(
                scan.error,
                stage_error(id, IoErrorKind::AlreadyExists,
                            fmt::format("{} already exists without its record; the capture stays staged "
                                        "until that file is moved away",
                                        display_path(final_png))));
            continue;
        }
        // The mark of a wait that has ended would silence the next one, should this pair wait again.
        if (ops.is_taken(reported)) {
            if (auto removed = remove_if_present(reported, ops); !removed)
                keep_first(scan.error, removed.error());
        }
        auto staged = read_staged(staging, id, ops);
        if (!staged) {
            keep_first(scan.error, std::move(staged.error()));
            continue;
        }
        scan.captures.push_back(std::move(*staged));
    }
    if (listing->error) keep_first(scan.error, std::move(*listing->error));
    return scan;
}

}  // namespace tavelmorn
