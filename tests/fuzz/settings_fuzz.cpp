// settings.json and the `settings` argument of set_settings: the file reader on raw bytes, and the
// argument reader on whatever JSON value the bytes parse to. Whatever they accept can be written.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fakes/fake_environment.h"
#include "fuzz_target.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelmorn;
    static const fakes::FakeEnvironment environment{"/nonexistent/home/Downloads"};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto settings = parse_settings_file(bytes, environment)) {
        (void)settings_to_pretty_json(*settings);
    }
    const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    if (!value.is_discarded()) {
        if (auto settings = settings_from_value(value, environment)) (void)settings_to_json(*settings);
    }
    return 0;
}
