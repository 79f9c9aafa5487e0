// Smoke check of the parts that stand so far: the Linux system backend, the client block and the
// stage record built with it, read back by the strict reader.
#include <cstdio>
#include <cstring>

#include "base/json_writer.h"
#include "platform/linux/linux_system.h"
#include "record/capture.h"
#include "record/capture_stamp.h"
#include "record/client.h"
#include "record/meta.h"

int main(int argc, char** argv) {
    using namespace tavelmorn;
    linux_backend::LinuxSystem system;
    json::Value info = json::Value::object();
    info.set("os", json::Value::string(system.os_name()))
        .set("os_version", json::Value::string(system.os_version()))
        .set("timezone", json::Value::string(system.timezone_id().value_or("")))
        .set("utc_offset_seconds", json::Value::integer(system.utc_offset_seconds_now()))
        .set("pid", json::Value::unsigned_integer(system.current_process_id()));
    std::printf("Tavelmorn Screenshot smoke check\n%s\n", json::to_pretty(info).c_str());

    // A monitor capture without a source window, as the capture job would stage it.
    Capture capture;
    capture.monitor_bounds = Bounds{0, 0, 1920, 1080};
    capture.bounds = capture.monitor_bounds;
    capture.mode = CaptureMode::Monitor;
    const CaptureStamp stamp = new_capture_id(system);
    const Client client = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    const Meta meta = build_meta(stamp, capture, "smoke", client);
    const std::string stage = meta_to_json(meta);
    std::printf("%s", stage.c_str());

    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    if (!check) return 0;
    if (system.os_version() == "0.0.0") return 1;
    const auto back = parse_meta_json(stage);
    if (!back || !(*back == meta)) {
        std::fprintf(stderr, "stage record does not read back: %s\n",
                     back ? "different values" : back.error().text().c_str());
        return 1;
    }
    return 0;
}
