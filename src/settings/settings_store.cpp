#include "settings/settings_store.h"

#include "record/file_io.h"

namespace tavelmorn {

std::filesystem::path join_name(const std::filesystem::path& folder, std::string name) {
    return folder / std::move(name);
}

std::expected<void, IoError> rename_replacing(const std::filesystem::path& source,
                                              const std::filesystem::path& target, FileOps& ops) {
    return ops.rename_replace(source, target);
}

Settings load_settings(const std::filesystem::path& config_folder, const Environment& environment,
                       FileOps& ops) {
    Settings settings = [&] {
        auto bytes = read_whole_file(join_name(config_folder, std::string(settings_file_name)),
                                     k_settings_file_max_bytes, ops);
        if (!bytes) return default_settings(environment);
        auto parsed = parse_settings_file(*bytes, environment);
        // A damaged file is neither partly used nor repaired: the next save replaces it.
        if (!parsed) return default_settings(environment);
        return std::move(*parsed);
    }();
    settings.captured_by = normalize_captured_by(settings.captured_by);
    return settings;
}

Settings load_settings_or_default(const ConfigFolder& config_folder, const Environment& environment,
                                  FileOps& ops) {
    if (!config_folder) return default_settings(environment);
    return load_settings(*config_folder, environment, ops);
}

std::expected<void, IoError> save_settings(const std::filesystem::path& config_folder,
                                           const Settings& settings, FileOps& ops) {
    Settings normalized = settings;
    normalized.captured_by = normalize_captured_by(settings.captured_by);
    auto text = settings_to_pretty_json(normalized);
    if (!text) return std::unexpected(IoError{IoErrorKind::InvalidData, std::move(text.error())});

    if (auto created = ops.create_folders(config_folder); !created) return created;
    const auto temp = join_name(config_folder, std::string(settings_temp_file_name));
    const auto target = join_name(config_folder, std::string(settings_file_name));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()),
                                              text->size());
    if (auto written = write_file_synced(temp, bytes, ops); !written) return written;
    if (auto renamed = rename_replacing(temp, target, ops); !renamed) return renamed;
    // The new name is only durable once the folder is flushed. The replacement has taken effect
    // whatever the flush answers, so its failure is not reported as a failed save.
    (void)ops.sync_folder(config_folder);
    return {};
}

std::expected<Settings, std::string> get_settings(const ConfigFolder& config_folder,
                                                  const Environment& environment, FileOps& ops) {
    if (!config_folder) return std::unexpected(config_folder.error());
    return load_settings(*config_folder, environment, ops);
}

std::expected<Settings, std::string> set_settings(const ConfigFolder& config_folder, const Settings& settings,
                                                  const Environment& environment, FileOps& ops) {
    if (!config_folder) return std::unexpected(config_folder.error());
    if (auto saved = save_settings(*config_folder, settings, ops); !saved) {
        return std::unexpected(std::move(saved.error().message));
    }
    return load_settings(*config_folder, environment, ops);
}

}  // namespace tavelmorn
