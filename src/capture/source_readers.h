#pragma once

#include <chrono>
#include <memory>

#include "platform/app_handle.h"
#include "platform/accessibility.h"
#include "platform/ocr_engine.h"
#include "platform/workers.h"
#include "text/source_text_reader.h"
#include "text/source_window.h"

namespace tavelmorn {

// The accessibility and OCR backends that every source reading of the program uses: the capture
// job's and the start-up recovery's. The executable registers the desktop's, tests their fakes.
struct SourceReaders {
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<OcrBackend> ocr;
    std::chrono::milliseconds a11y_grace = a11y_wait_grace;
    // The readers' own worker threads; the system's threads when null. They must run while the
    // reading waits for them, so a queue that the test thread runs later does not do here.
    Workers* workers = nullptr;
};

// Registers the readers once, before the first capture or recovery.
void manage_source_readers(AppHandle& app, SourceReaders readers);

// The services of one reading; fatal when no readers were registered.
SourceTextServices source_text_services(AppHandle& app);

}  // namespace tavelmorn
