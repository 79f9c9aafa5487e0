/*
 * Keeps one set of text-reading backends in the application state and builds the services of each
 * reading from it. Registration must come first; it treats a missing backend as fatal, so the
 * readings can pass both on without a null check.
 */
#include "capture/source_readers.h"

#include <utility>

namespace tavelmorn {

void manage_source_readers(AppHandle& app, SourceReaders readers) {
    if (!readers.accessibility || !readers.ocr) fatal("source readers registered without a backend");
    app.manage(std::make_shared<SourceReaders>(std::move(readers)), "SourceReaders");
}

SourceTextServices source_text_services(AppHandle& app) {
    const SourceReaders& readers = app.state<SourceReaders>();
    return SourceTextServices{.system = app.system(),
                              .accessibility = readers.accessibility,
                              .ocr = readers.ocr,
                              .a11y_grace = readers.a11y_grace,
                              .workers = readers.workers != nullptr ? *readers.workers : system_workers()};
}

}  // namespace tavelmorn
