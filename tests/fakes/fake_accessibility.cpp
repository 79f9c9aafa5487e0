#include "fakes/fake_accessibility.h"

#include <thread>
#include <utility>

#include "platform/linux/posix_workers.h"

namespace tavelmorn::fakes {

namespace {

class FakeA11yElement final : public A11yElement {
  public:
    FakeA11yElement(FakeNode node, FakeTreeLink link) : m_node(std::move(node)), m_link(std::move(link)) {}

    std::optional<ScreenRect> bounding_rect() override {
        touch();
        return m_node->rect;
    }
    std::optional<bool> is_password() override {
        touch();
        return m_node->password;
    }
    std::optional<ControlType> control_type() override {
        touch();
        return m_node->type;
    }
    std::optional<std::string> name() override {
        touch();
        return m_node->name;
    }
    std::optional<std::string> value() override {
        touch();
        return m_node->value;
    }
    std::vector<std::unique_ptr<A11yElement>> children() override {
        touch();
        std::vector<std::unique_ptr<A11yElement>> out;
        const std::size_t count = m_node->children_fail_at.value_or(m_node->children.size());
        for (std::size_t i = 0; i < count && i < m_node->children.size(); ++i) {
            out.push_back(std::make_unique<FakeA11yElement>(m_node->children[i], m_link));
        }
        return out;
    }
    TreeLink link() override { return m_link->load(); }

  private:
    void touch() {
        // Counted before the hook runs, so a read that hangs in the hook already shows in the
        // counter.
        m_node->reads.fetch_add(1);
        if (m_node->on_read) m_node->on_read();
    }

    FakeNode m_node;
    FakeTreeLink m_link;
};

}  // namespace

void FakeGate::open() {
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    // Wakes every waiting thread, after the lock is released so that they can take it at once. The
    // gate does not close again.
    m_opened.notify_all();
}

void FakeGate::wait() {
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping and after each wake-up, so a gate opened earlier
    // lets the caller straight through and a spurious wake-up does not.
    m_opened.wait(lock, [&] { return m_open; });
}

FakeNode fake_element(std::string name, ScreenRect rect, std::vector<FakeNode> children) {
    auto node = std::make_shared<FakeElement>();
    node->name = std::move(name);
    node->rect = rect;
    node->children = std::move(children);
    return node;
}

// The name stays unset, so reading it gives none.
FakeNode fake_edit(std::string value, ScreenRect rect) {
    auto node = std::make_shared<FakeElement>();
    node->type = ControlType::Edit;
    node->value = std::move(value);
    node->rect = rect;
    return node;
}

FakeNode fake_toolbar(ScreenRect rect, std::vector<FakeNode> children) {
    auto node = std::make_shared<FakeElement>();
    node->type = ControlType::ToolBar;
    node->rect = rect;
    node->children = std::move(children);
    return node;
}

FakeTreeLink fake_tree_link() {
    return std::make_shared<std::atomic<TreeLink>>(TreeLink::Answering);
}

std::unique_ptr<A11yElement> fake_element_handle(FakeNode node, FakeTreeLink link) {
    return std::make_unique<FakeA11yElement>(std::move(node), std::move(link));
}

void DroppingWorkers::start(std::function<void()> body) {
    // fetch_add returns the count before the addition, so the first body has index 0. A dropped
    // body uses up its index too: dropping 0 leaves the next one as 1.
    if (!drop(m_started.fetch_add(1))) linux_backend::posix_workers().start(std::move(body));
}

void DroppingWorkers::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

bool DroppingWorkers::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    return linux_backend::run_on_thread_with_stack(stack_bytes, std::move(body));
}

Elevation FakeAccessibility::this_process_elevation() {
    return own_elevation;
}

std::optional<Elevation> FakeAccessibility::process_elevation(std::uint32_t pid) {
    elevation_queries.fetch_add(1);
    // Using find leaves the map unchanged, which concurrent readings need; operator[] would
    // insert. A scripted entry wins over the defaults below, even for the id 0.
    const auto it = elevations.find(pid);
    if (it != elevations.end()) return it->second;
    // No process has the id 0 that could be opened for the question (a window whose process
    // cannot be read says 0).
    if (pid == 0) return std::nullopt;
    return Elevation::NotElevated;
}

std::vector<TopLevelWindow> FakeAccessibility::top_level_windows() {
    window_enumerations.fetch_add(1);
    return windows;
}

std::expected<std::unique_ptr<A11yElement>, A11yError> FakeAccessibility::window_element(
    const TopLevelWindow& window, std::chrono::steady_clock::time_point /*give_up_at*/) {
    tree_openings.fetch_add(1);
    last_opened_handle.store(window.handle);
    if (on_window_element) on_window_element();
    const auto it = trees.find(window.handle);
    if (it == trees.end()) {
        return std::unexpected(
            A11yError{.message = "no accessibility tree for the window", .gave_up = set_up_gives_up});
    }
    return fake_element_handle(it->second, link);
}

}  // namespace tavelmorn::fakes
