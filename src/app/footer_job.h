#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavelmorn {

// One pending footer render: the renderer window that may serve it and the capture it draws under.
// The footer exchange adds its options and reply channel.
struct FooterJob {
    std::string label;
    std::vector<std::uint8_t> capture_png;
};

}  // namespace tavelmorn
