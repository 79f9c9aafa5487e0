#include "settings/settings.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/json_struct.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "text/white_space.h"

namespace tavelmorn {

namespace {

constexpr std::size_t max_captured_by_scalars = 100;

constexpr std::array<json::Field, 4> settings_fields = {{
    {"captured_by", json::FieldRule::Optional},
    {"save_folder", json::FieldRule::Optional},
    {"delay", json::FieldRule::Optional},
    {"daily_update_check", json::FieldRule::Optional},
}};

constexpr json::StructShape settings_shape{"Settings", settings_fields, json::ArrayRule::LeadingElements};

std::expected<json::Value, std::string> settings_value(const Settings& settings) {
    const std::string& folder = settings.save_folder.native();
    if (!is_valid_utf8(folder)) return std::unexpected(std::string(invalid_path_text));
    json::Value object = json::Value::object();
    object.set("captured_by", json::Value::string(settings.captured_by));
    object.set("save_folder", json::Value::string(folder));
    object.set("delay", json::Value::boolean(settings.delay));
    object.set("daily_update_check", json::Value::boolean(settings.daily_update_check));
    return object;
}

std::expected<Settings, json::ReadError> read_settings(const json::Node& node,
                                                       const Environment& environment) {
    Settings settings = default_settings(environment);
    auto read = json::read_struct(
        node, settings_shape,
        [&](std::size_t field, const json::Node& value) -> std::expected<void, json::ReadError> {
            switch (field) {
                case 0:
                    return json::read_into(value, settings.captured_by);
                case 1: {
                    std::string folder;
                    if (auto r = json::read_into(value, folder); !r) return r;
                    settings.save_folder = std::move(folder);
                    return {};
                }
                case 2:
                    return json::read_into(value, settings.delay);
                default:
                    return json::read_into(value, settings.daily_update_check);
            }
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return settings;
}

// The command argument arrives parsed; the one struct reader takes it in the reader's own form.
json::Node to_node(const nlohmann::json& value) {
    json::Node node;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            node.kind = json::NodeKind::Null;
            break;
        case nlohmann::json::value_t::boolean:
            node.kind = json::NodeKind::Bool;
            node.boolean = value.get<bool>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            node.kind = json::NodeKind::Number;
            node.number_form = json::NumberForm::Unsigned;
            node.u64 = value.get<std::uint64_t>();
            node.f64 = static_cast<double>(node.u64);
            node.text = value.dump();
            break;
        case nlohmann::json::value_t::number_integer:
            node.kind = json::NodeKind::Number;
            node.i64 = value.get<std::int64_t>();
            if (node.i64 >= 0) {
                node.number_form = json::NumberForm::Unsigned;
                node.u64 = static_cast<std::uint64_t>(node.i64);
            } else {
                node.number_form = json::NumberForm::Signed;
            }
            node.f64 = static_cast<double>(node.i64);
            node.text = value.dump();
            break;
        case nlohmann::json::value_t::number_float:
            node.kind = json::NodeKind::Number;
            node.number_form = json::NumberForm::Float;
            node.f64 = value.get<double>();
            node.text = value.dump();
            break;
        case nlohmann::json::value_t::string:
            node.kind = json::NodeKind::String;
            node.text = value.get<std::string>();
            break;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::array:
            node.kind = json::NodeKind::Array;
            if (value.is_array()) {
                for (const auto& element : value) node.elements.push_back(to_node(element));
            }
            break;
        case nlohmann::json::value_t::object:
            node.kind = json::NodeKind::Object;
            for (const auto& [key, member] : value.items()) {
                node.members.push_back(json::Member{key, {}, to_node(member)});
            }
            break;
    }
    return node;
}

}  // namespace

Settings default_settings(const Environment& environment) {
    return Settings{"", environment.downloads_folder(), false, true};
}

std::string normalize_captured_by(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    // A scalar value starts at every byte that is not a UTF-8 continuation byte.
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        if (scalars == max_captured_by_scalars) return std::string(trimmed.substr(0, i));
        ++scalars;
    }
    return std::string(trimmed);
}

std::expected<std::string, std::string> settings_to_json(const Settings& settings) {
    auto value = settings_value(settings);
    if (!value) return std::unexpected(std::move(value.error()));
    return json::to_compact(*value);
}

std::expected<std::string, std::string> settings_to_pretty_json(const Settings& settings) {
    auto value = settings_value(settings);
    if (!value) return std::unexpected(std::move(value.error()));
    return json::to_pretty(*value);
}

std::expected<Settings, json::ReadError> parse_settings_file(std::string_view bytes,
                                                             const Environment& environment) {
    auto node = json::read_strict(bytes);
    if (!node) return std::unexpected(std::move(node.error()));
    return read_settings(*node, environment);
}

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value,
                                                         const Environment& environment) {
    auto settings = read_settings(to_node(value), environment);
    if (!settings) return std::unexpected(std::move(settings.error().message));
    return std::move(*settings);
}

}  // namespace tavelmorn
