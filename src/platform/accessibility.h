#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelmorn {

// A rectangle in screen coordinates (physical desktop pixels). Width and height are signed on
// purpose: a platform may report an empty or inverted box, and the reader treats such boxes by rule.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Whether a process runs with raised rights (on Windows an elevated token, here an effective uid of 0).
enum class Elevation : std::uint8_t {
    NotElevated = 0,
    Elevated = 1,
    CannotTell = 2,
};

// The only control types the reader tells apart: the address bar is an edit inside a tool bar.
enum class ControlType : std::uint8_t {
    ToolBar,
    Edit,
    Other,
};

// One top-level window as the platform enumerates it, with the answers to the per-window questions
// already read. Nothing is filtered: the program decides which windows count.
struct TopLevelWindow {
    // The backend's own identity of the window (an X window id here, an HWND on Windows).
    std::uint64_t handle = 0;
    // The owning process, 0 when it cannot be read.
    std::uint32_t pid = 0;
    bool visible = false;
    // None when the window's rectangle cannot be read.
    std::optional<ScreenRect> rect;
    // The full title in UTF-8 (invalid sequences replaced by U+FFFD); the program applies the
    // platform's title length limit itself.
    std::string title;
};

// The error of setting up an accessibility reading of a window; its detail never reaches a record.
struct A11yError {
    std::string message;
    // The set-up was ended because the reading's give-up time passed, not because it failed.
    bool gave_up = false;
};

// Whether the platform still answers for a window's tree. While it answers, a read that gives none
// is the element's own answer ("no value", "no box"). Once it does not, every read gives none and
// that none says nothing about the element: what was read of the tree is not the whole of it.
enum class TreeLink : std::uint8_t {
    Answering,
    // The platform's reader ended before the give-up time: it crashed, was killed or broke its
    // protocol.
    Lost,
    // The give-up time passed and the backend ended what still waited for the source application.
    GivenUp,
};

// One element of a window's accessibility tree (control view). Every read may fail on its own; a
// failed read answers none. An element and everything obtained from it are used only on the thread
// that opened the window's tree, and are released by destroying them.
class A11yElement {
  public:
    virtual ~A11yElement() = default;

    // The bounding rectangle in screen coordinates, none when it cannot be read.
    virtual std::optional<ScreenRect> bounding_rect() = 0;
    // Whether the element holds a password (a password edit), none when it cannot be read.
    virtual std::optional<bool> is_password() = 0;
    virtual std::optional<ControlType> control_type() = 0;
    // The element's name in UTF-8, none when it cannot be read.
    virtual std::optional<std::string> name() = 0;
    // The element's current value text in UTF-8, none when it has no value or the read fails.
    virtual std::optional<std::string> value() = 0;
    // The element's children in the control view's order. A failure part way ends the list with the
    // children read so far (a failure at the first child gives an empty list).
    virtual std::vector<std::unique_ptr<A11yElement>> children() = 0;
    // The state of the whole tree this element belongs to, as of the last read of any of its elements.
    virtual TreeLink link() = 0;
};

// The accessibility facility of the platform (UI Automation there, AT-SPI here) cut down to the
// primitive questions of a source reading. The walk over the tree, the address-bar search and the
// choice of the source window are the program's.
//
// Thread rules: `this_process_elevation`, `process_elevation` and `top_level_windows` may be called
// from any thread, also concurrently. `window_element` is called on a reading's own worker thread,
// and the returned tree stays on that thread. A call may block for as long as the platform takes;
// the program bounds the reading by its deadline. Once `give_up_at` has passed, the backend may end
// whatever still waits for the source application: every later read of the tree answers none, and
// the tree's link says so (`TreeLink::GivenUp`, or an `A11yError` that `gave_up` while opening it).
class Accessibility {
  public:
    virtual ~Accessibility() = default;

    virtual Elevation this_process_elevation() = 0;
    // The elevation of another process; none when the process cannot be opened for the question
    // (the program then treats it as not elevated).
    virtual std::optional<Elevation> process_elevation(std::uint32_t pid) = 0;
    // Every top-level window in the platform's enumeration order. An enumeration that fails part way
    // gives the windows found until then.
    virtual std::vector<TopLevelWindow> top_level_windows() = 0;
    // The root element of a window's accessibility tree, which includes setting up the platform's
    // accessibility client for this thread. An error here is a set-up failure of the reading.
    virtual std::expected<std::unique_ptr<A11yElement>, A11yError> window_element(
        const TopLevelWindow& window, std::chrono::steady_clock::time_point give_up_at) = 0;
};

}  // namespace tavelmorn
