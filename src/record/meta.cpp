/*
 * Turns a fresh capture into its stage record and carries that record to JSON text and back.
 * build_meta fills a Meta, meta_to_json nests the part writers to print it, and parse_meta_json
 * runs a tree of readers, one for each JSON object, over a strictly read document. A reader pairs
 * a field table with a choice by position in that table, so the table order, the choice and the
 * key names in the writers must change together. The part writers for source, monitor and client
 * also serve the evidence record, so a new key there reaches both kinds of file.
 */
#include "record/meta.h"

#include <array>

#include "base/json_struct.h"
#include "platform/process_info.h"

namespace tavelmorn {

// The returned views point at string literals, so they stay valid for the whole run and a caller
// may keep them.
std::string_view capture_mode_text(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::Region:
            return "region";
        case CaptureMode::Window:
            return "window";
        case CaptureMode::Monitor:
            return "monitor";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer. It then
    // reads as a region; without this line the function would end with no return value, which is
    // undefined behaviour.
    return "region";
}

namespace {

// Texts from the desktop may hold any bytes; a record holds UTF-8, or it could not be read back.
std::optional<std::string> lossy(const std::optional<std::string>& text) {
    // An absent text stays absent instead of becoming empty, so exe_name can still be written as
    // null. Callers that need a plain string add value_or themselves.
    if (!text) return std::nullopt;
    return lossy_utf8(*text);
}

}  // namespace

Meta build_meta(const CaptureStamp& stamp, const Capture& capture, std::string_view captured_by,
                Client client) {
    Meta meta;
    meta.id = stamp.id;
    meta.captured_at_utc = stamp.captured_at_utc;
    meta.captured_by = lossy_utf8(captured_by);
    meta.mode = std::string(capture_mode_text(capture.mode));
    meta.source.app_name = lossy(capture.app_name).value_or(std::string());
    // The pid is taken over only when the capture says it has a process. Otherwise the optional
    // stays empty, and whatever number capture.pid holds is not recorded.
    if (capture.has_process) meta.source.process.pid = capture.pid;
    meta.source.process.exe_name = lossy(capture.exe_name);
    meta.source.window_title = lossy(capture.window_title).value_or(std::string());
    // The test looks at the capture's optional, not at the stored string, because an absent name
    // and an empty one are both stored as "". An absent name gives "none" in any mode; a present
    // one, even if empty, gives "frontmost" for a window capture and "frontmost_unchecked" for a
    // region or monitor capture.
    if (!capture.app_name) {
        meta.source.selection = "none";
    } else if (capture.mode == CaptureMode::Window) {
        meta.source.selection = "frontmost";
    } else {
        meta.source.selection = "frontmost_unchecked";
    }
    meta.monitor.id = capture.monitor_id;
    meta.monitor.bounds = capture.monitor_bounds;
    meta.monitor.scale_factor = capture.scale_factor;
    meta.client = std::move(client);
    return meta;
}

// Works from the Meta alone, so a record parsed from a stage file serves here as well as one just
// built.
ReadingSubject reading_subject(const Meta& meta) {
    return ReadingSubject{
        .capture_id = meta.id, .window_title = meta.source.window_title, .pid = meta.source.process.pid};
}

// x and y are signed because a monitor placed left of or above the desktop origin can have
// negative coordinates; the two sizes are unsigned.
json::Value bounds_to_value(const Bounds& bounds) {
    json::Value v = json::Value::object();
    v.set("x", json::Value::integer(bounds.x))
        .set("y", json::Value::integer(bounds.y))
        .set("width", json::Value::unsigned_integer(bounds.width))
        .set("height", json::Value::unsigned_integer(bounds.height));
    return v;
}

// The process object is written even when both of its values are null, because source_fields lists
// "process" without the Optional rule.
json::Value source_to_value(const Source& source) {
    json::Value process = json::Value::object();
    process.set("pid", json::Value::optional_unsigned(source.process.pid))
        .set("exe_name", json::Value::optional_string(source.process.exe_name));
    json::Value v = json::Value::object();
    v.set("app_name", json::Value::string(source.app_name))
        .set("process", std::move(process))
        .set("window_title", json::Value::string(source.window_title))
        .set("selection", json::Value::string(source.selection));
    return v;
}

json::Value monitor_to_value(const Monitor& monitor) {
    json::Value v = json::Value::object();
    v.set("id", json::Value::unsigned_integer(monitor.id))
        .set("bounds", bounds_to_value(monitor.bounds))
        .set("scale_factor", json::Value::number(monitor.scale_factor));
    return v;
}

// The time zone offset is written signed, since zones lie on both sides of UTC.
json::Value client_to_value(const Client& client) {
    json::Value v = json::Value::object();
    v.set("os", json::Value::string(client.os))
        .set("os_version", json::Value::string(client.os_version))
        .set("app_name", json::Value::string(client.app_name))
        .set("app_version", json::Value::string(client.app_version))
        .set("timezone", json::Value::string(client.timezone))
        .set("timezone_offset_minutes", json::Value::integer(client.timezone_offset_minutes));
    return v;
}

std::string meta_to_json(const Meta& meta) {
    json::Value v = json::Value::object();
    v.set("id", json::Value::string(meta.id))
        .set("captured_at_utc", json::Value::string(meta.captured_at_utc))
        .set("captured_by", json::Value::string(meta.captured_by))
        .set("mode", json::Value::string(meta.mode))
        .set("source", source_to_value(meta.source))
        .set("monitor", monitor_to_value(meta.monitor))
        .set("client", client_to_value(meta.client));
    return json::to_pretty(v) + "\n";
}

namespace {

using json::Field;
using json::FieldRule;
using json::Node;
using json::ReadError;
using json::StructShape;
using ReadResult = std::expected<void, ReadError>;

// The position of a name in its table is the number its reader receives as `field`: "monitor"
// stands sixth, so it arrives as 5 in read_meta. A name inserted in the middle shifts the cases of
// all names after it.
constexpr std::array<Field, 7> meta_fields = {
    {{"id"}, {"captured_at_utc"}, {"captured_by"}, {"mode"}, {"source"}, {"monitor"}, {"client"}}};
constexpr std::array<Field, 4> source_fields = {{{"app_name"}, {"process"}, {"window_title"}, {"selection"}}};
// These two are the only fields with the Optional rule. They match the std::optional members of
// Process and the nulls that source_to_value writes for them.
constexpr std::array<Field, 2> process_fields = {
    {{"pid", FieldRule::Optional}, {"exe_name", FieldRule::Optional}}};
constexpr std::array<Field, 3> monitor_fields = {{{"id"}, {"bounds"}, {"scale_factor"}}};
constexpr std::array<Field, 4> bounds_fields = {{{"x"}, {"y"}, {"width"}, {"height"}}};
constexpr std::array<Field, 6> client_fields = {
    {{"os"}, {"os_version"}, {"app_name"}, {"app_version"}, {"timezone"}, {"timezone_offset_minutes"}}};

// The last name of the table is handled by `default`, so each path through the lambda returns a
// result. This relies on the table holding four names: a fifth without its own case would be read
// into out.height.
ReadResult read_bounds(const Node& node, Bounds& out) {
    return json::read_struct(node, StructShape{"Bounds", bounds_fields},
                             [&](std::size_t field, const Node& v) -> ReadResult {
                                 switch (field) {
                                     case 0:
                                         return json::read_into(v, out.x);
                                     case 1:
                                         return json::read_into(v, out.y);
                                     case 2:
                                         return json::read_into(v, out.width);
                                     default:
                                         return json::read_into(v, out.height);
                                 }
                             });
}

// With two names in the table one test is enough: 0 is pid, and what remains is exe_name. Swapping
// the entries of process_fields would swap the targets.
ReadResult read_process(const Node& node, Process& out) {
    return json::read_struct(node, StructShape{"Process", process_fields},
                             [&](std::size_t field, const Node& v) -> ReadResult {
                                 if (field == 0) return json::read_into(v, out.pid);
                                 return json::read_into(v, out.exe_name);
                             });
}

ReadResult read_source(const Node& node, Source& out) {
    return json::read_struct(node, StructShape{"Source", source_fields},
                             [&](std::size_t field, const Node& v) -> ReadResult {
                                 switch (field) {
                                     case 0:
                                         return json::read_into(v, out.app_name);
                                     case 1:
                                         // This value is an object of its own, so it goes to a
                                         // reader with its own table instead of to read_into.
                                         return read_process(v, out.process);
                                     case 2:
                                         return json::read_into(v, out.window_title);
                                     default:
                                         return json::read_into(v, out.selection);
                                 }
                             });
}

// The counterpart of monitor_to_value: the rectangle goes through read_bounds just as it was
// written through bounds_to_value, so its four names are kept in one table.
ReadResult read_monitor(const Node& node, Monitor& out) {
    return json::read_struct(node, StructShape{"Monitor", monitor_fields},
                             [&](std::size_t field, const Node& v) -> ReadResult {
                                 switch (field) {
                                     case 0:
                                         return json::read_into(v, out.id);
                                     case 1:
                                         return read_bounds(v, out.bounds);
                                     default:
                                         return json::read_into(v, out.scale_factor);
                                 }
                             });
}

// The first five fields are texts and the last is the signed offset, which the `default` branch
// takes. A new text field therefore needs a case of its own.
ReadResult read_client(const Node& node, Client& out) {
    return json::read_struct(node, StructShape{"Client", client_fields},
                             [&](std::size_t field, const Node& v) -> ReadResult {
                                 switch (field) {
                                     case 0:
                                         return json::read_into(v, out.os);
                                     case 1:
                                         return json::read_into(v, out.os_version);
                                     case 2:
                                         return json::read_into(v, out.app_name);
                                     case 3:
                                         return json::read_into(v, out.app_version);
                                     case 4:
                                         return json::read_into(v, out.timezone);
                                     default:
                                         return json::read_into(v, out.timezone_offset_minutes);
                                 }
                             });
}

// The root of the reader tree: fields 0 to 3 are read directly as texts, and 4 to 6 are objects
// handed to their own readers. Members are filled in place, so after an error `out` may hold some
// values that were read and some defaults.
ReadResult read_meta(const Node& node, Meta& out) {
    return json::read_struct(node, StructShape{"Meta", meta_fields},
                             [&](std::size_t field, const Node& v) -> ReadResult {
                                 switch (field) {
                                     case 0:
                                         return json::read_into(v, out.id);
                                     case 1:
                                         return json::read_into(v, out.captured_at_utc);
                                     case 2:
                                         return json::read_into(v, out.captured_by);
                                     case 3:
                                         return json::read_into(v, out.mode);
                                     case 4:
                                         return read_source(v, out.source);
                                     case 5:
                                         return read_monitor(v, out.monitor);
                                     default:
                                         return read_client(v, out.client);
                                 }
                             });
}

}  // namespace

// Works in two steps, bytes to document and document to Meta, and the first failure ends it. The
// Meta is local and is returned only after the whole tree was read, so a caller gets either a full
// record or an error.
std::expected<Meta, json::ReadError> parse_meta_json(std::string_view bytes) {
    auto document = json::read_strict(bytes);
    if (!document) return std::unexpected(std::move(document.error()));
    Meta meta;
    if (auto r = read_meta(*document, meta); !r) return std::unexpected(std::move(r.error()));
    return meta;
}

}  // namespace tavelmorn
