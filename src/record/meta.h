#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "image/geometry.h"
#include "record/capture.h"
#include "record/capture_stamp.h"
#include "record/client.h"
#include "text/reading_subject.h"

namespace tavelmorn {

// The source process; both values are written as null when absent.
struct Process {
    std::optional<std::uint32_t> pid;
    std::optional<std::string> exe_name;

    bool operator==(const Process&) const = default;
};

// The application a capture is attributed to.
struct Source {
    std::string app_name;
    Process process;
    std::string window_title;
    // How the source was chosen: "none", "frontmost" or "frontmost_unchecked".
    std::string selection;

    bool operator==(const Source&) const = default;
};

// The monitor a capture was taken on.
struct Monitor {
    std::uint32_t id = 0;
    // The whole monitor's rectangle in desktop pixels, not the captured area.
    Bounds bounds;
    double scale_factor = 1.0;

    bool operator==(const Monitor&) const = default;
};

// The stage record of a capture, written right after the pixels are taken and read back by the
// recovery after a restart. Its texts stay as captured (no newline normalisation).
struct Meta {
    std::string id;
    std::string captured_at_utc;
    std::string captured_by;
    std::string mode;
    Source source;
    Monitor monitor;
    Client client;

    bool operator==(const Meta&) const = default;
};

// "region", "window" or "monitor".
std::string_view capture_mode_text(CaptureMode mode);

Meta build_meta(const CaptureStamp& stamp, const Capture& capture, std::string_view captured_by,
                Client client);

// What the source reading of the capture needs: its id, its window's title and its process.
ReadingSubject reading_subject(const Meta& meta);

// The JSON objects of the shared parts, as every record file writes them.
json::Value bounds_to_value(const Bounds& bounds);
json::Value source_to_value(const Source& source);
json::Value monitor_to_value(const Monitor& monitor);
json::Value client_to_value(const Client& client);

// The stage file's text: pretty JSON and one "\n".
std::string meta_to_json(const Meta& meta);

// Reads a stage file strictly; the error names the first problem with its line and column.
std::expected<Meta, json::ReadError> parse_meta_json(std::string_view bytes);

}  // namespace tavelmorn
