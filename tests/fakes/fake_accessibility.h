#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/workers.h"

namespace tavelmorn::fakes {

// A gate that fake platform calls hang on until the test opens it. Tests open their gates before they
// end, so that threads left hanging finish instead of outliving the test.
class FakeGate {
  public:
    void open();
    void wait();

  private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// One scripted element of an accessibility tree. A read scripted as none fails; `on_read` runs before
// every read of this element (to hang on a gate, or to let time pass beyond a deadline).
struct FakeElement {
    std::optional<ScreenRect> rect;
    std::optional<bool> password = false;
    std::optional<ControlType> type = ControlType::Other;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::vector<std::shared_ptr<FakeElement>> children;
    // The read of the children fails at this index: only the children before it are given.
    std::optional<std::size_t> children_fail_at;
    std::function<void()> on_read;
    // Every read of this element, counted, so a test can show that a subtree was never touched.
    std::atomic<int> reads{0};
};

using FakeNode = std::shared_ptr<FakeElement>;

// The link of one scripted tree, shared by all its elements: a test sets it (from an `on_read`, say)
// to play a platform reader that ends part way or a backend that gives up.
using FakeTreeLink = std::shared_ptr<std::atomic<TreeLink>>;
FakeTreeLink fake_tree_link();

// An element of type Other with a name and a box.
FakeNode fake_element(std::string name, ScreenRect rect, std::vector<FakeNode> children = {});
// An edit with a value and a box.
FakeNode fake_edit(std::string value, ScreenRect rect);
// A tool bar (no name) holding the given children.
FakeNode fake_toolbar(ScreenRect rect, std::vector<FakeNode> children);

// Scripted windows, elevations and trees. Configure it before a reading; it may then be used from the
// reading's threads at the same time.
class FakeAccessibility final : public Accessibility {
  public:
    Elevation own_elevation = Elevation::NotElevated;
    // A process absent from the map can be opened and is not elevated, except for the id 0, which
    // names no process; a none value cannot be opened.
    std::map<std::uint32_t, std::optional<Elevation>> elevations;
    // Enumerated in this order.
    std::vector<TopLevelWindow> windows;
    // The tree of each window handle; a window without one fails the set-up.
    std::map<std::uint64_t, FakeNode> trees;
    // Runs at the start of window_element (to hang the set-up).
    std::function<void()> on_window_element;
    // The link of every tree opened here.
    FakeTreeLink link = fake_tree_link();
    // Set-up failures are ended by the give-up time rather than failing (a backend that gave up).
    bool set_up_gives_up = false;

    std::atomic<int> elevation_queries{0};
    std::atomic<int> window_enumerations{0};
    std::atomic<int> tree_openings{0};
    std::atomic<std::uint64_t> last_opened_handle{0};

    Elevation this_process_elevation() override;
    std::optional<Elevation> process_elevation(std::uint32_t pid) override;
    std::vector<TopLevelWindow> top_level_windows() override;
    std::expected<std::unique_ptr<A11yElement>, A11yError> window_element(
        const TopLevelWindow& window, std::chrono::steady_clock::time_point give_up_at) override;
};

// Real detached worker threads, except for the bodies a test drops unrun: to a reading, that is a
// worker thread that died before it could answer. Bodies are counted from 0 in the order started.
class DroppingWorkers final : public Workers {
  public:
    std::function<bool(int index)> drop = [](int) { return false; };

    void start(std::function<void()> body) override;
    void sleep_for(std::chrono::milliseconds duration) override;
    bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;

  private:
    std::atomic<int> m_started{0};
};

// The element interface over a scripted element, for tests that walk a tree without a window.
std::unique_ptr<A11yElement> fake_element_handle(FakeNode node, FakeTreeLink link = fake_tree_link());

}  // namespace tavelmorn::fakes
