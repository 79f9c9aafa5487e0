// The stage-record reader, on whatever bytes a stage file may hold after a crash or a stranger's
// hand. A record it accepts is written back and read again to the same record.
#include <cstdlib>
#include <string_view>

#include "fuzz_target.h"
#include "record/meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelmorn;
    auto meta = parse_meta_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!meta) return 0;
    const std::string written = meta_to_json(*meta);
    auto again = parse_meta_json(written);
    if (!again || meta_to_json(*again) != written) std::abort();
    return 0;
}
