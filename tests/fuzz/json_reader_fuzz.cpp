// The strict JSON reader under the stage records and settings.json.
#include <string_view>

#include "base/json_reader.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tavelmorn::json::read_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
