/*
 * Builds stage records, one-colour PNGs and stage pairs on disk for the tests. The two record
 * functions fill a Meta from constants, solid_png makes image bytes to go with one, and
 * write_stage_pair hands both to stage_capture with the POSIX file operations. A failed encode or
 * a failed write prints its message to stderr and aborts the process, so callers have no error to
 * check.
 */
#include "fakes/sample_stage.h"

#include <cstdio>
#include <cstdlib>

#include "image/png.h"
#include "platform/linux/posix_file_ops.h"
#include "record/capture_files.h"

namespace tavelmorn::fakes {

Meta sample_stage_meta(const std::string& id) {
    Meta meta;
    meta.id = id;
    meta.captured_at_utc = "2026-03-04T05:06:07.089Z";
    meta.captured_by = "Ada\r\nLovelace";
    meta.mode = "window";
    meta.source.app_name = "Chromium";
    meta.source.process.pid = 4711;
    meta.source.process.exe_name = "chromium";
    meta.source.window_title = "Evidence\r\npage - Chromium";
    meta.source.selection = "frontmost";
    meta.monitor.id = 1;
    meta.monitor.bounds = Bounds{0, 0, 1920, 1080};
    meta.monitor.scale_factor = 1.5;
    meta.client.os = "linux";
    meta.client.os_version = "6.1.0";
    meta.client.app_name = "Tavelmorn Screenshot";
    meta.client.app_version = "0.1.0";
    meta.client.timezone = "Europe/Berlin";
    // Minutes from local time to UTC, negative east of Greenwich: Berlin is at UTC+1 on this March
    // date, hence -60.
    meta.client.timezone_offset_minutes = -60;
    return meta;
}

Meta worked_example_meta() {
    Meta meta;
    meta.id = "0190f5c2-7a1b-7c3d-8e4f-0123456789ab";
    meta.captured_at_utc = "2024-07-01T12:34:56.789Z";
    meta.captured_by = "Lab 3";
    meta.mode = "window";
    meta.source = Source{"Notepad", Process{4312, "notepad.exe"}, "notes.txt - Notepad", "frontmost"};
    meta.monitor = Monitor{65537, Bounds{0, 0, 2560, 1440}, 1.25};
    // The July date falls in summer time, UTC+2, so the offset is -120 here.
    meta.client = Client{"windows", "10.0.22631", "Tavelmorn Screenshot", "0.2.0", "Europe/Berlin", -120};
    return meta;
}

std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, shade);
    // Index 3 is the first alpha byte and each step skips one RGBA pixel, so the image is opaque
    // whatever the shade.
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    auto png = encode_png(width, height, rgba);
    if (!png) {
        std::fprintf(stderr, "solid_png: %s\n", png.error().message.c_str());
        std::abort();
    }
    return *png;
}

void write_stage_pair(const std::filesystem::path& staging, const Meta& meta,
                      const std::vector<std::uint8_t>& png) {
    if (auto staged = stage_capture(staging, meta, png, linux_backend::posix_file_ops()); !staged) {
        std::fprintf(stderr, "write_stage_pair: %s\n", staged.error().message.c_str());
        std::abort();
    }
}

}  // namespace tavelmorn::fakes
