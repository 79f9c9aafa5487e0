// What every accessibility facility answers about an application's window: the window in the list
// with its process, title, visibility and rectangle; its tree's tool bar, edits, password flag,
// values and extents in screen coordinates; the elevation of both processes; and an application that
// ends while its tree is being read. The fake is scripted to the window's layout; the Linux facility
// reads a real GTK window over AT-SPI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract_support.h"
#include "fakes/fake_accessibility.h"
#include "platform/linux/linux_accessibility.h"

namespace tavelmorn::contract {

// The window of the test program (tests/linux/support/a11y_test_window.cpp) with its defaults: at
// (100, 100), 800 x 480; a tool bar with the address entry, then a label at (20, 30) of the area
// below the 50 px tool bar, a password entry and two more labels.
constexpr const char* k_title = "Tavelmorn accessibility test";
constexpr const char* k_url = "https://evidence.example/case/4711?tab=files";
constexpr const char* k_label = "Straße zum Beweis 12";
constexpr ScreenRect k_window_rect{100, 100, 800, 480};

Elevation own_elevation() {
    return ::geteuid() == 0 ? Elevation::Elevated : Elevation::NotElevated;
}

std::chrono::steady_clock::time_point far_deadline() {
    return std::chrono::steady_clock::now() + k_wait;
}

class Fake {
  public:
    Fake() {
        m_fake.own_elevation = own_elevation();
        // The application runs as this test's user.
        m_fake.elevations[k_pid] = own_elevation();
        m_fake.windows.push_back(
            {.handle = k_handle, .pid = k_pid, .visible = true, .rect = k_window_rect, .title = k_title});
        auto password = fakes::fake_edit("hunter2-secret", {120, 230, 260, 30});
        password->password = true;
        m_root = fakes::fake_element(
            k_title, k_window_rect,
            {fakes::fake_toolbar({100, 100, 800, 50}, {fakes::fake_edit(k_url, {105, 105, 790, 40})}),
             fakes::fake_element(k_label, {120, 180, 150, 17}), password,
             fakes::fake_element("Caption inside the area", {120, 300, 170, 17}),
             fakes::fake_element("Far away footer text", {700, 520, 150, 17})});
        m_fake.trees[k_handle] = m_root;
    }

    std::string setup_error() const { return ""; }
    Accessibility& accessibility() { return m_fake; }
    std::uint32_t application_pid() const { return k_pid; }
    // Every read of the tree fails from now on, and the window is gone from the list.
    void end_application() {
        blank(m_root);
        m_fake.windows.clear();
        m_fake.trees.clear();
    }

  private:
    static void blank(const fakes::FakeNode& node) {
        for (const fakes::FakeNode& child : node->children) blank(child);
        node->rect.reset();
        node->password.reset();
        node->type.reset();
        node->name.reset();
        node->value.reset();
        node->children_fail_at = 0;
    }

    static constexpr std::uint32_t k_pid = 4711;
    static constexpr std::uint64_t k_handle = 0x2a00007;
    fakes::FakeAccessibility m_fake;
    fakes::FakeNode m_root;
};

class Linux {
  public:
    Linux() : m_error(desktop_error()) {
        if (!m_error.empty()) return;
        auto window = tavelmorn::testing::start_a11y_test_window();
        if (!window) {
            m_error = window.error();
            return;
        }
        m_window.emplace(std::move(*window));
    }

    const std::string& setup_error() const { return m_error; }
    Accessibility& accessibility() { return m_accessibility; }
    std::uint32_t application_pid() const { return static_cast<std::uint32_t>(m_window->pid()); }
    void end_application() { m_window->stop(); }

  private:
    std::string m_error;
    std::optional<tavelmorn::testing::ChildProcess> m_window;
    linux_backend::LinuxAccessibility m_accessibility{TAVELMORN_ACCESSIBILITY_HELPER};
};

// Depth first: every element below `element` for which `pick` holds.
void collect(A11yElement& element, const std::function<bool(A11yElement&)>& pick,
             std::vector<std::unique_ptr<A11yElement>>& out) {
    for (std::unique_ptr<A11yElement>& child : element.children()) {
        collect(*child, pick, out);
        if (pick(*child)) out.push_back(std::move(child));
    }
}

template <typename Environment>
class AccessibilityContract : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(env.setup_error(), "") << "the scene could not be set up"; }

    std::optional<TopLevelWindow> application_window() {
        for (const TopLevelWindow& w : env.accessibility().top_level_windows()) {
            if (w.title == k_title && w.pid == env.application_pid()) return w;
        }
        return std::nullopt;
    }
    // The window's tree; an application registers its tree shortly after its window appears.
    std::unique_ptr<A11yElement> root_element(const TopLevelWindow& window) {
        std::unique_ptr<A11yElement> root;
        tavelmorn::testing::wait_until(
            [&] {
                auto made = env.accessibility().window_element(window, far_deadline());
                if (made) root = std::move(*made);
                return root != nullptr;
            },
            k_wait, std::chrono::milliseconds(50));
        return root;
    }

    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
TYPED_TEST_SUITE(AccessibilityContract, Environments);

TYPED_TEST(AccessibilityContract, TheWindowIsListedWithItsProcessTitleVisibilityAndRectangle) {
    const std::optional<TopLevelWindow> window = this->application_window();
    ASSERT_TRUE(window.has_value());
    EXPECT_NE(window->handle, 0U);
    EXPECT_TRUE(window->visible);
    ASSERT_TRUE(window->rect.has_value());
    EXPECT_EQ(window->rect->x, k_window_rect.x);
    EXPECT_EQ(window->rect->y, k_window_rect.y);
    EXPECT_EQ(window->rect->width, k_window_rect.width);
    EXPECT_EQ(window->rect->height, k_window_rect.height);
}

TYPED_TEST(AccessibilityContract, TheTreeGivesTypesValuesThePasswordFlagAndScreenExtents) {
    const std::optional<TopLevelWindow> window = this->application_window();
    ASSERT_TRUE(window.has_value());
    std::unique_ptr<A11yElement> root = this->root_element(*window);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), k_title);
    EXPECT_EQ(root->control_type(), ControlType::Other);
    EXPECT_EQ(root->is_password(), false);
    const std::optional<ScreenRect> box = root->bounding_rect();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->x, k_window_rect.x);
    EXPECT_EQ(box->y, k_window_rect.y);
    EXPECT_EQ(box->width, k_window_rect.width);

    std::vector<std::unique_ptr<A11yElement>> toolbars;
    collect(
        *root, [](A11yElement& e) { return e.control_type() == ControlType::ToolBar; }, toolbars);
    EXPECT_EQ(toolbars.size(), 1U);

    std::vector<std::unique_ptr<A11yElement>> edits;
    collect(
        *root, [](A11yElement& e) { return e.control_type() == ControlType::Edit; }, edits);
    ASSERT_EQ(edits.size(), 2U) << "the address entry and the password entry";
    int passwords = 0;
    for (auto& edit : edits) {
        if (edit->is_password() == true) {
            ++passwords;
        } else {
            EXPECT_EQ(edit->value(), k_url);
        }
    }
    EXPECT_EQ(passwords, 1);

    std::vector<std::unique_ptr<A11yElement>> labels;
    collect(
        *root, [](A11yElement& e) { return e.name() == k_label; }, labels);
    ASSERT_EQ(labels.size(), 1U);
    const std::optional<ScreenRect> label = labels[0]->bounding_rect();
    ASSERT_TRUE(label.has_value());
    // (20, 30) of the area below the tool bar, in the window at (100, 100): screen coordinates.
    EXPECT_EQ(label->x, 120);
    EXPECT_EQ(label->y, 180);
    EXPECT_GT(label->width, 0);
    EXPECT_GT(label->height, 0);
    EXPECT_TRUE(labels[0]->children().empty());
    EXPECT_EQ(root->link(), TreeLink::Answering);
    EXPECT_EQ(labels[0]->link(), TreeLink::Answering);
}

TYPED_TEST(AccessibilityContract, BothProcessesRunWithTheTestsRights) {
    Accessibility& accessibility = this->env.accessibility();
    EXPECT_EQ(accessibility.this_process_elevation(), own_elevation());
    EXPECT_EQ(accessibility.process_elevation(this->env.application_pid()), own_elevation());
    EXPECT_EQ(accessibility.process_elevation(0), std::nullopt) << "no process has the id 0";
}

TYPED_TEST(AccessibilityContract, AnApplicationThatEndsWhileItIsReadLeavesElementsThatAnswerNothing) {
    const std::optional<TopLevelWindow> window = this->application_window();
    ASSERT_TRUE(window.has_value());
    std::unique_ptr<A11yElement> root = this->root_element(*window);
    ASSERT_NE(root, nullptr);
    std::vector<std::unique_ptr<A11yElement>> edits;
    collect(
        *root, [](A11yElement& e) { return e.control_type() == ControlType::Edit; }, edits);
    ASSERT_FALSE(edits.empty());

    this->env.end_application();
    EXPECT_EQ(root->name(), std::nullopt);
    EXPECT_EQ(root->bounding_rect(), std::nullopt);
    EXPECT_EQ(root->control_type(), std::nullopt);
    EXPECT_TRUE(root->children().empty());
    EXPECT_EQ(edits[0]->value(), std::nullopt);
    // Those nones are the elements' own answers: the platform's reader still answers for the tree.
    EXPECT_EQ(root->link(), TreeLink::Answering);
    // Its window leaves the list, and asking for its tree now is a set-up failure.
    EXPECT_TRUE(
        tavelmorn::testing::wait_until([&] { return !this->application_window().has_value(); }, k_wait));
    EXPECT_FALSE(this->env.accessibility().window_element(*window, far_deadline()).has_value());
}

}  // namespace tavelmorn::contract
