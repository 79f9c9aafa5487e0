#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/footer_options.h"
#include "platform/app_handle.h"
#include "record/meta.h"
#include "record/record.h"
#include "text/source_text.h"

namespace tavelmorn {

// How long an exchange waits for its renderer page from the moment the window was built.
inline constexpr std::chrono::milliseconds k_footer_reply_timeout{30'000};

// A capture with its footer drawn and its evidence pair written.
struct RenderedFooter {
    // Exactly the bytes of <id>.png.
    std::vector<std::uint8_t> png;
    // The record written as <id>.json.
    Record record;
    FooterOptions options;
};

// Has the footer of one capture drawn by a hidden renderer page and then writes the evidence pair
// <id>.png + <id>.json (removing the stage pair). Runs on a worker thread, never on the main
// thread: it blocks for up to reply_timeout plus the save, and exchanges take turns on
// CaptureShared::render_lock. The error is the text the user reads: "Footer renderer: {}", "Footer
// renderer did not answer", "Footer not drawn: {}" or "Files not written: {}"; after any failure
// the stage pair stays for the next start.
std::expected<RenderedFooter, std::string> render_footer(
    AppHandle& app, const std::filesystem::path& staging, const std::filesystem::path& save_folder,
    const Meta& meta, SourceText text, const std::vector<std::uint8_t>& png,
    std::chrono::milliseconds reply_timeout = k_footer_reply_timeout);

}  // namespace tavelmorn
