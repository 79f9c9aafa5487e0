// Smoke check of the parts that stand so far: the Linux system backend and the record writer.
#include <cstdio>
#include <cstring>

#include "platform/linux/linux_system.h"
#include "record/json_writer.h"

int main(int argc, char** argv) {
    tavelmorn::linux_backend::LinuxSystem system;
    tavelmorn::json::Value info = tavelmorn::json::Value::object();
    info.set("os", tavelmorn::json::Value::string(system.os_name()))
        .set("os_version", tavelmorn::json::Value::string(system.os_version()))
        .set("timezone", tavelmorn::json::Value::string(system.timezone_id().value_or("")))
        .set("utc_offset_seconds", tavelmorn::json::Value::integer(system.utc_offset_seconds_now()))
        .set("pid", tavelmorn::json::Value::unsigned_integer(system.current_process_id()));
    std::printf("Tavelmorn Screenshot smoke check\n%s\n", tavelmorn::json::to_pretty(info).c_str());
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    return check && system.os_version() == "0.0.0" ? 1 : 0;
}
