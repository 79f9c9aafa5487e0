#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "capture/footer_options.h"
#include "text/result_channel.h"

namespace tavelmorn {

// The one answer of a renderer page: the footer PNG, or the error text the exchange fails with.
using FooterAnswer = std::expected<std::vector<std::uint8_t>, std::string>;

// One pending footer render. It owns copies of what the page may read, so the exchange's caller
// never hands its own PNG out.
struct FooterJob {
    // The renderer window that may serve this job, "renderer-<n>".
    std::string label;
    // The capture PNG without footer.
    std::vector<std::uint8_t> png;
    FooterOptions options;
    // The sending end of the waiting exchange's channel; dropping the job without an answer tells
    // the exchange that none will come. Empty only for a job that nobody waits for.
    std::unique_ptr<ResultSender<FooterAnswer>> reply;
};

}  // namespace tavelmorn
