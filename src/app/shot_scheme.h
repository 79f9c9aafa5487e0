#pragma once

#include "platform/app_handle.h"
#include "platform/uri_scheme.h"

namespace tavelmorn {

inline constexpr const char* k_shot_scheme = "shot";

// Answers one "shot" request at once: "frozen-<n>" with the frozen monitor image n of a region
// selection, "preview-<id>" with the open preview's image, 200 "image/png" or an empty 404.
// Only the path counts: leading "/" and the query are ignored, nothing is percent-decoded.
void serve_shot(AppHandle& app, const SchemeRequest& request, const SchemeResponder& respond);

}  // namespace tavelmorn
