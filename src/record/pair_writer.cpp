#include "record/pair_writer.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "record/file_io.h"

namespace tavelmorn {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::filesystem::path join(const std::filesystem::path& folder, std::string_view name,
                           std::string_view extension) {
    std::string file_name(name);
    file_name.append(extension);
    return folder / file_name;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::filesystem::path part_path(std::filesystem::path final_path) {
    final_path += part_suffix;
    return final_path;
}

PartPaths part_paths(const std::filesystem::path& png_final, const std::filesystem::path& json_final) {
    return {part_path(png_final), part_path(json_final)};
}

std::expected<void, IoError> ensure_absent(const std::filesystem::path& path, FileOps& ops) {
    if (ops.is_taken(path)) return std::unexpected(IoError::already_exists(path));
    return {};
}

std::expected<void, IoError> remove_if_present(const std::filesystem::path& path, FileOps& ops) {
    auto removed = ops.remove_file(path);
    if (!removed && removed.error().kind != IoErrorKind::NotFound) return removed;
    return {};
}

std::expected<void, IoError> write_pair_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::uint8_t> png, std::string_view json,
                                                   FileOps& ops) {
    // Base names come from capture ids, one of which is read back from a stage file: a name that
    // could lead out of the folder is refused before any path is formed from it.
    if (!is_plain_file_name(name)) {
        return std::unexpected(
            IoError{IoErrorKind::InvalidData, fmt::format("{} is not a valid file name", lossy_utf8(name))});
    }
    const std::filesystem::path png_final = join(folder, name, ".png");
    const std::filesystem::path json_final = join(folder, name, ".json");
    const PartPaths parts = part_paths(png_final, json_final);
    std::vector<std::filesystem::path> placed;

    auto attempt = [&]() -> std::expected<void, IoError> {
        if (auto absent = ensure_absent(png_final, ops); !absent) return absent;
        if (auto absent = ensure_absent(json_final, ops); !absent) return absent;
        if (auto written = write_file_synced(parts.png, png, ops); !written) return written;
        if (auto written = write_file_synced(parts.json, as_bytes(json), ops); !written) return written;
        const std::pair<const std::filesystem::path&, const std::filesystem::path&> moves[] = {
            {parts.png, png_final}, {parts.json, json_final}};
        for (const auto& [from, to] : moves) {
            if (auto absent = ensure_absent(to, ops); !absent) return absent;
            // The rename itself refuses a taken name as well, so an entry that appears after the
            // check above is still never replaced.
            if (auto moved = ops.rename_no_replace(from, to); !moved) return moved;
            placed.push_back(to);
        }
        // Until the folder is flushed the new names may vanish in a power cut; a pair that is not
        // known to be durable is not reported as written.
        return ops.sync_folder(folder);
    };

    auto result = attempt();
    if (!result) {
        // Only names this call created are deleted: the temporary files (a stale one from an
        // earlier crash included) and the finals it placed itself. The finals go in the reverse
        // of their placing: a JSON under its final name means a complete pair to every reader,
        // so it must never outlast its PNG, not even for a moment.
        (void)ops.remove_file(parts.png);
        (void)ops.remove_file(parts.json);
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) (void)ops.remove_file(*it);
    }
    return result;
}

}  // namespace tavelmorn
