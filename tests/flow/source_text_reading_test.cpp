/*
 * Reads the text of a captured area on fakes and checks the answer of both sides: the
 * accessibility side (address bar and text in the area) and the OCR side. A reading starts the OCR
 * worker first and the accessibility worker second, then waits for accessibility before OCR, and
 * each side reports its own reason when it falls short. Reading holds the fakes and the inputs; a
 * test changes them and then calls read. PreviewReading adds a hook that logs when the preview is
 * posted. Hanging workers wait on a shared gate, which is opened by the preview hook, by a test or
 * at the latest by the destructor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_accessibility.h"
#include "fakes/fake_ocr_engine.h"
#include "fakes/fake_system.h"
#include "image/png.h"
#include "text/source_text_reader.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;
using fakes::fake_edit;
using fakes::fake_element;
using fakes::fake_line;
using fakes::fake_toolbar;
using fakes::FakeAccessibility;
using fakes::FakeEngineCreation;
using fakes::FakeGate;
using fakes::FakeNode;
using fakes::FakeOcrBackend;
using fakes::FakeSystem;

constexpr std::uint32_t k_pid = 4711;
constexpr std::uint64_t k_window = 99;
// Read as x, y, width and height: the area spans 100 to 500 across and 100 to 400 down, so
// k_inside, at 150 to 200 by 150 to 170, lies wholly within it.
constexpr PixelRect k_area{100, 100, 400, 300};
constexpr ScreenRect k_inside{150, 150, 50, 20};
constexpr const char* k_chromium = "/usr/lib/chromium/chromium";
constexpr const char* k_editor = "/usr/bin/mousepad";

// 64 by 32 pixels at four bytes each make 8192 bytes of 255, which is opaque white. If the
// encoding fails the result is empty, with no error raised here. The fake OCR takes its lines from
// its script, so the picture needs no text.
std::vector<std::uint8_t> white_png() {
    const std::vector<std::uint8_t> rgba(std::size_t{64} * 32 * 4, 255);
    return encode_png(64, 32, rgba).value_or(std::vector<std::uint8_t>{});
}

// A source reading on the fakes: a browser-like window with an address bar and a text inside the
// area, and an OCR backend with both languages that recognises one line.
struct Reading {
    Reading() {
        subject.capture_id = "01900000-0000-7000-8000-000000000001";
        subject.window_title = "Example - Chromium";
        subject.pid = k_pid;
        system.image_paths[k_pid] = k_chromium;

        TopLevelWindow window;
        window.handle = k_window;
        window.pid = k_pid;
        window.visible = true;
        window.rect = ScreenRect{0, 0, 1000, 800};
        window.title = "Example - Chromium";
        accessibility->windows = {window};
        // The blanks around the address and the three spaces in the body text are deliberate: the
        // expected results have the address trimmed and the run of spaces reduced to one.
        address_bar = fake_edit(" https://example.org/page ", {60, 0, 600, 30});
        body = fake_element("Body   text", k_inside);
        accessibility->trees[k_window] =
            fake_element("", {0, 0, 1000, 800}, {fake_toolbar({0, 0, 1000, 30}, {address_bar}), body});

        ocr->languages["de-DE"].lines_by_tile[0] = {fake_line("Erkannter Text", {{1, 1, 40, 8}})};
        // Indexing creates the entry, so the language is there but has no lines. Without this line
        // en-US would be reported as missing.
        ocr->languages["en-US"];
    }
    // A copy would share the fakes and the gate, and the first of the two to be destroyed would
    // release the workers of the other.
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    // A read that timed out can leave its worker waiting on the gate; opening it here lets that
    // thread end.
    ~Reading() { gate->open(); }

    SourceTextServices services() {
        return SourceTextServices{.system = system,
                                  .accessibility = accessibility,
                                  .ocr = ocr,
                                  .a11y_grace = grace,
                                  .workers = workers};
    }

    SourceText read(std::chrono::milliseconds timeout = 10s) {
        return read_source_text(services(), subject, png, k_area, timeout);
    }

    // Makes the accessibility worker hang until the test ends.
    void hang_a11y() {
        // The hook captures the shared pointer by value because the worker that waits on the gate
        // may outlive this object.
        accessibility->on_window_element = [gate = gate] { gate->wait(); };
    }
    void hang_ocr() {
        ocr->languages["de-DE"].on_recognize = [gate = gate] { gate->wait(); };
    }

    FakeSystem system;
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeOcrBackend> ocr = std::make_shared<FakeOcrBackend>();
    std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
    // How long past the deadline the accessibility answer is still awaited. The short value keeps
    // the hanging cases quick: with a 50 ms timeout the side gives up after about 150 ms. Tests
    // that need a late answer to arrive use the longer a11y_wait_grace.
    std::chrono::milliseconds grace = 100ms;
    fakes::DroppingWorkers workers;
    ReadingSubject subject;
    std::vector<std::uint8_t> png = white_png();
    FakeNode address_bar;
    FakeNode body;
};

// Inheriting from Reading gives each test a fresh set of fakes as its own members, while a test
// that needs a second, independent reading can still create a Reading by itself.
class SourceTextReading : public ::testing::Test, public Reading {};

// A read hook that lets time pass at its first call only.
std::function<void()> sleep_once(std::chrono::milliseconds duration) {
    // Copies of the returned function share this flag, so a copied hook does not sleep again. The
    // exchange returns the old value, so exactly one caller sees false, even when several threads
    // call at once.
    auto slept = std::make_shared<std::atomic<bool>>(false);
    return [slept, duration] {
        if (!slept->exchange(true)) std::this_thread::sleep_for(duration);
    };
}

// Both languages are listed although only de-DE supplies a line: the list names the languages that
// were used, not those that found text. The last field is the reason, empty on success.
const OcrResult k_ocr_text{"Erkannter Text", "tesseract", {"de-DE", "en-US"}, ""};

// The accessibility triple, url and text of a reading.
struct A11ySide {
    std::string a11y_reason;
    std::string url_reason;
    std::string url_source;
    std::string url;
    std::string a11y_text;

    bool operator==(const A11ySide&) const = default;
};

A11ySide a11y_side(const SourceText& text) {
    return {text.a11y_reason, text.url_reason, text.url_source, text.url, text.a11y_text};
}

// Lets a failed comparison print the five fields as text.
std::ostream& operator<<(std::ostream& out, const A11ySide& side) {
    return out << "{" << side.a11y_reason << ", " << side.url_reason << ", " << side.url_source << ", "
               << side.url << ", " << side.a11y_text << "}";
}

// The fields are, in order, the url, its source and its reason, then the OCR result, then the area
// text and its reason.
TEST_F(SourceTextReading, AWorkerAnswerCarriesTheAddressBarAndTheAreaText) {
    const SourceText text = read();
    EXPECT_EQ(text, (SourceText{"https://example.org/page", "address_bar", "", k_ocr_text, "Body text", ""}));
}

TEST_F(SourceTextReading, WithoutAProcessIdNothingIsAskedOfTheAccessibilityInterface) {
    // With no process id there is nothing to look up, so the three counters must stay at zero. The
    // OCR needs only the image and still delivers.
    subject.pid.reset();
    const SourceText text = read();
    EXPECT_EQ(a11y_side(text), (A11ySide{"no_source_window", "not_browser", "none", "", ""}));
    EXPECT_EQ(text.ocr, k_ocr_text);
    EXPECT_EQ(accessibility->elevation_queries.load(), 0);
    EXPECT_EQ(accessibility->window_enumerations.load(), 0);
    EXPECT_EQ(accessibility->tree_openings.load(), 0);
}

// Every row of the accessibility reason table that ends without a worker answer, for a browser and
// for anything else.
TEST_F(SourceTextReading, EveryShortfallOfTheAccessibilitySideBecomesItsReasonPair) {
    struct Row {
        const char* situation;
        std::function<void(Reading&)> arrange;
        std::chrono::milliseconds timeout;
        A11ySide browser;
        A11ySide other;
    };
    // The reasons come in pairs: the url reason follows the accessibility side for a browser, but
    // stays not_browser for the editor whatever went wrong. A missing window or a failed worker
    // reads as address_bar_unreadable for a browser. The hanging row alone has a short timeout,
    // since it has to run out.
    const std::vector<Row> rows{
        {"source elevated",
         [](auto& t) { t.accessibility->elevations[k_pid] = Elevation::Elevated; },
         10s,
         {"target_elevated", "target_elevated", "none", "", ""},
         {"target_elevated", "not_browser", "none", "", ""}},
        {"source elevation unreadable",
         [](auto& t) { t.accessibility->elevations[k_pid] = Elevation::CannotTell; },
         10s,
         {"target_elevated", "target_elevated", "none", "", ""},
         {"target_elevated", "not_browser", "none", "", ""}},
        {"no visible window",
         [](auto& t) { t.accessibility->windows[0].visible = false; },
         10s,
         {"no_source_window", "address_bar_unreadable", "none", "", ""},
         {"no_source_window", "not_browser", "none", "", ""}},
        {"window of another process",
         [](auto& t) { t.accessibility->windows[0].pid = k_pid + 1; },
         10s,
         {"no_source_window", "address_bar_unreadable", "none", "", ""},
         {"no_source_window", "not_browser", "none", "", ""}},
        {"set-up failed",
         [](auto& t) { t.accessibility->trees.clear(); },
         10s,
         {"failed", "address_bar_unreadable", "none", "", ""},
         {"failed", "not_browser", "none", "", ""}},
        {"worker ended without an answer",
         [](auto& t) {
             // The OCR worker starts first; the second thread of the reading is the accessibility worker.
             t.workers.drop = [](int index) { return index == 1; };
         },
         10s,
         {"failed", "address_bar_unreadable", "none", "", ""},
         {"failed", "not_browser", "none", "", ""}},
        {"worker hangs past the deadline and the grace",
         [](auto& t) { t.hang_a11y(); },
         50ms,
         {"timeout", "timeout", "none", "", ""},
         {"timeout", "not_browser", "none", "", ""}},
    };
    for (const Row& row : rows) {
        for (const bool browser : {true, false}) {
            SCOPED_TRACE(std::string(row.situation) + (browser ? ", browser" : ", not a browser"));
            // A new Reading for each run, because a row's change to the fakes and a worker left
            // hanging must not reach the next one.
            Reading fresh;
            row.arrange(fresh);
            // Set after arrange, which is safe for the rows since none of them touches the image
            // paths.
            fresh.system.image_paths[k_pid] = browser ? k_chromium : k_editor;
            const SourceText text = fresh.read(row.timeout);
            EXPECT_EQ(a11y_side(text), browser ? row.browser : row.other);
            // The OCR side is not touched by any of them; a result already waiting is taken even when
            // the accessibility side used up the whole time.
            EXPECT_EQ(text.ocr, k_ocr_text);
        }
    }
}

TEST_F(SourceTextReading, ASourceThatCannotBeOpenedForTheElevationQuestionIsStillRead) {
    // No value stands for a source that could not be opened, unlike CannotTell, which counts as
    // elevated in the table above.
    accessibility->elevations[k_pid] = std::nullopt;
    EXPECT_EQ(read().a11y_reason, "");
    // When this process is elevated itself, an elevated source is no obstacle and is read as
    // usual.
    accessibility->own_elevation = Elevation::Elevated;
    accessibility->elevations[k_pid] = Elevation::Elevated;
    EXPECT_EQ(read().url, "https://example.org/page");
}

TEST_F(SourceTextReading, TheAreaWalkEndsInTimeoutNoTextOrText) {
    EXPECT_EQ(read().a11y_reason, "");
    EXPECT_EQ(read().a11y_text, "Body text");

    // Still inside the 1000 by 800 window but outside the area, which ends at 500 by 400. The
    // address bar does not depend on the area, so the url remains.
    body->rect = ScreenRect{900, 700, 50, 20};
    const SourceText empty = read();
    EXPECT_EQ(empty.a11y_reason, "no_text_in_area");
    EXPECT_EQ(empty.a11y_text, "");
    EXPECT_EQ(empty.url, "https://example.org/page");

    // The walk reaches the deadline after the first text: what was collected stays.
    body->rect = k_inside;
    auto late = fake_element("never read", k_inside);
    // Reading the body takes 120 ms and so passes the 60 ms deadline before its child is reached.
    // The child lies inside the area, so the deadline alone can keep its text out.
    body->on_read = sleep_once(120ms);
    // The worker answers at about 120 ms, after the deadline. The longer grace leaves ample room
    // for that answer, which would otherwise be lost with the text and the url.
    grace = a11y_wait_grace;
    body->children = {late};
    const SourceText stopped = read(60ms);
    EXPECT_EQ(stopped.a11y_reason, "timeout");
    EXPECT_EQ(stopped.a11y_text, "Body text");
    EXPECT_EQ(stopped.url, "https://example.org/page");
}

TEST_F(SourceTextReading, TheAddressBarReadHasFourOutcomes) {
    // A program that is not a browser is not searched for an address, but its area text is still
    // read.
    system.image_paths[k_pid] = k_editor;
    EXPECT_EQ(a11y_side(read()), (A11ySide{"", "not_browser", "none", "", "Body text"}));

    system.image_paths[k_pid] = k_chromium;
    EXPECT_EQ(a11y_side(read()), (A11ySide{"", "", "address_bar", "https://example.org/page", "Body text"}));

    // Nothing is left of a blank value after trimming, so it counts as unreadable and not as an
    // empty address.
    address_bar->value = "   ";
    EXPECT_EQ(a11y_side(read()), (A11ySide{"", "address_bar_unreadable", "none", "", "Body text"}));

    // The search outlives the deadline: no value, and the deadline had passed when it returned.
    address_bar->value.reset();
    // The missing value alone would give address_bar_unreadable. The 120 ms sleep past the 60 ms
    // deadline turns it into timeout, and leaves no time for the area text either.
    address_bar->on_read = sleep_once(120ms);
    grace = a11y_wait_grace;
    const SourceText late = read(60ms);
    EXPECT_EQ(late.url_reason, "timeout");
    EXPECT_EQ(late.url_source, "none");
    EXPECT_EQ(late.url, "");
    EXPECT_EQ(late.a11y_reason, "timeout");
}

TEST_F(SourceTextReading, TheOcrSideHasFiveOutcomes) {
    EXPECT_EQ(read().ocr, k_ocr_text);

    // One missing language does not spoil the reading: the text of the other stays, and the reason
    // names the missing one.
    ocr->languages["en-US"].creation = FakeEngineCreation::NoEngine;
    EXPECT_EQ(read().ocr, (OcrResult{"Erkannter Text", "tesseract", {"de-DE"}, "language_missing:en-US"}));

    ocr->languages.clear();
    EXPECT_EQ(read().ocr, (OcrResult{"", "tesseract", {}, "language_missing:de-DE,en-US"}));
}

TEST_F(SourceTextReading, AnOcrWorkerStartedAfterTheDeadlineOrAWaitThatRunsOutIsTimeout) {
    const OcrResult timeout{"", "tesseract", {}, "timeout"};
    EXPECT_EQ(read(0ms).ocr, timeout);
    // The worker may or may not get to the backend before it notices the deadline, so no calls and
    // two calls are both accepted.
    EXPECT_TRUE(ocr->calls().empty() || ocr->calls().size() == 2u);

    hang_ocr();
    const SourceText text = read(80ms);
    EXPECT_EQ(text.ocr, timeout);
    // The accessibility side is not held up by the OCR.
    EXPECT_EQ(text.url, "https://example.org/page");
}

TEST_F(SourceTextReading, AFailingRecognitionOrAnOcrWorkerThatDiesIsFailed) {
    const OcrResult failed{"", "tesseract", {}, "failed"};
    // The failure of one language discards the whole result, including the line that de-DE
    // recognised.
    ocr->languages["en-US"].failing_tile = 0;
    EXPECT_EQ(read().ocr, failed);

    // The OCR worker is the first thread a reading starts.
    Reading dying;
    dying.workers.drop = [](int index) { return index == 0; };
    const SourceText text = dying.read();
    EXPECT_EQ(text.ocr, failed);
    EXPECT_EQ(text.a11y_text, "Body text");
}

TEST_F(SourceTextReading, TheOcrWorkerOwnsItsCopyOfThePng) {
    hang_ocr();
    const SourceText text = read(30ms);
    EXPECT_EQ(text.ocr.reason, "timeout");
    // The caller's bytes go away while the worker still waits to recognise them.
    png.assign(png.size(), 0);
    png.clear();
    png.shrink_to_fit();
    gate->open();
}

// The preview hand-off: what was posted, and what had happened by then.
struct PostLog {
    // The hook writes under this mutex; the tests look at the lists without it, once the reading
    // has returned.
    std::mutex mutex;
    std::vector<PreviewOpen> posted;
    // The number of times the body had been read when the post was made; above zero, the
    // accessibility walk had already reached it.
    std::vector<int> a11y_reads_at_post;
    std::vector<std::chrono::steady_clock::time_point> posted_at;
};

struct PreviewReading : Reading {
    SourceText read_with_preview(std::chrono::milliseconds timeout = 10s) {
        // The hook captures copies of the log, the body and the gate instead of this object, so it
        // does not depend on the lifetime of the reading.
        const PreviewHandOff preview{
            .scale = 1.5,
            .png = preview_png,
            .post =
                [log = log, body = body, gate = gate](PreviewOpen open) {
                    std::lock_guard lock(log->mutex);
                    log->posted.push_back(std::move(open));
                    log->a11y_reads_at_post.push_back(body->reads.load());
                    log->posted_at.push_back(std::chrono::steady_clock::now());
                    // Lets a hanging OCR engine go on: only a post made before the OCR wait lets its
                    // result arrive in time.
                    gate->open();
                },
        };
        return read_source_text_with_preview(services(), subject, png, k_area, timeout, preview);
    }

    std::shared_ptr<PostLog> log = std::make_shared<PostLog>();
    std::vector<std::uint8_t> preview_png{1, 2, 3, 4};
};

class SourceTextPreview : public ::testing::Test, public PreviewReading {};

TEST_F(SourceTextPreview, PostsOnceAfterTheAccessibilitySideAndBeforeTheOcrWait) {
    hang_ocr();
    // The OCR hangs until the post opens the gate. If the post came after the OCR wait, the 3 s
    // would run out and the OCR result would be timeout.
    const SourceText text = read_with_preview(3s);
    EXPECT_EQ(text.ocr, k_ocr_text);
    EXPECT_EQ(text.a11y_text, "Body text");
    ASSERT_EQ(log->posted.size(), 1u);
    EXPECT_EQ(log->posted[0].capture_id, subject.capture_id);
    EXPECT_EQ(log->posted[0].scale, 1.5);
    EXPECT_EQ(log->posted[0].png, preview_png);
    EXPECT_GT(log->a11y_reads_at_post[0], 0);
}

TEST_F(SourceTextPreview, PostsOnceAlsoAfterTimeoutAndFailed) {
    hang_a11y();
    hang_ocr();
    const auto start = std::chrono::steady_clock::now();
    const SourceText timed_out = read_with_preview(50ms);
    // The post also releases the accessibility worker, but by then its side has been given up, so
    // the reason stays timeout.
    EXPECT_EQ(timed_out.a11y_reason, "timeout");
    ASSERT_EQ(log->posted.size(), 1u);
    // Not before the accessibility side gave up at the deadline plus the grace.
    EXPECT_GE(log->posted_at[0] - start, 150ms);

    PreviewReading failing;
    failing.accessibility->trees.clear();
    const SourceText failed = failing.read_with_preview();
    EXPECT_EQ(failed.a11y_reason, "failed");
    EXPECT_EQ(failing.log->posted.size(), 1u);

    PreviewReading no_pid;
    // Even a reading that asks nothing of the accessibility side has to post its preview.
    no_pid.subject.pid.reset();
    no_pid.read_with_preview();
    EXPECT_EQ(no_pid.log->posted.size(), 1u);
}

TEST_F(SourceTextPreview, ReadSourceTextPostsNothing) {
    read();
    EXPECT_TRUE(log->posted.empty());
}

TEST_F(SourceTextReading, ReturnsWithinAboutTheTimeoutPlusOneSecondHoweverLongTheFakesHang) {
    grace = a11y_wait_grace;
    hang_a11y();
    hang_ocr();
    const auto start = std::chrono::steady_clock::now();
    const SourceText text = read(200ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text.a11y_reason, "timeout");
    EXPECT_EQ(text.url_reason, "timeout");
    EXPECT_EQ(text.ocr.reason, "timeout");
    // The floor is the 200 ms timeout plus the grace. The OCR deadline has passed by then, so its
    // wait adds nothing; the other 500 ms are room for a slow machine.
    EXPECT_GE(elapsed, 1200ms);
    EXPECT_LT(elapsed, 1700ms);
}

}  // namespace
}  // namespace tavelmorn
