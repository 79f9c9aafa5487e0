#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fakes/fake_accessibility.h"
#include "text/a11y_reader.h"

namespace tavelmorn {
namespace {

using fakes::fake_edit;
using fakes::fake_element;
using fakes::fake_toolbar;
using fakes::FakeAccessibility;
using fakes::FakeNode;

// The area spans x 100 to 500 and y 100 to 400. k_inside lies wholly within it, k_outside starts
// to the right of it at x 700, and k_window contains it, so a root with that rectangle never stops
// the walk.
constexpr ScreenArea k_area{100, 100, 400, 300};
constexpr ScreenRect k_inside{150, 150, 50, 20};
constexpr ScreenRect k_outside{700, 700, 50, 20};
constexpr ScreenRect k_window{0, 0, 1000, 800};
constexpr std::uint64_t k_handle = 7;

TopLevelWindow window_of(std::uint64_t handle) {
    TopLevelWindow window;
    window.handle = handle;
    return window;
}

ReadDeadline far_deadline() {
    // An hour is far beyond any test's run time, so the limits under test are the only thing that
    // can stop the reader.
    return std::chrono::steady_clock::now() + std::chrono::hours(1);
}
ReadDeadline past_deadline() {
    return std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
}

// Reads a window whose root is `root`.
A11yResult read(FakeNode root, BrowserKind kind, ReadDeadline deadline = far_deadline()) {
    FakeAccessibility accessibility;
    accessibility.trees[k_handle] = std::move(root);
    auto result = a11y_read_window(accessibility, window_of(k_handle), kind, k_area, deadline,
                                   deadline + std::chrono::seconds(1));
    EXPECT_TRUE(result.has_value());
    return result.value_or(A11yResult{});
}

FakeNode browser_window(std::string url) {
    // The tool bar ends at y 40, above the area, so the URL and "Back" can't turn up in the
    // collected text, while "Headline" can. Tests reach the edit as children[0]->children[1], so
    // the order of these children matters.
    return fake_element("Page - Browser", k_window,
                        {fake_toolbar({0, 0, 1000, 40}, {fake_element("Back", {0, 0, 40, 40}),
                                                         fake_edit(std::move(url), {50, 0, 600, 40})}),
                         fake_element("Headline", k_inside)});
}

TEST(TextA11yReader, ReadsTheTrimmedAddressBarValueOfABrowser) {
    // Only the ends are trimmed: two leading spaces and the trailing space and newline go, while
    // the space between "a" and "b" stays.
    const A11yResult result = read(browser_window("  https://example.org/a b \n"), BrowserKind::Chromium);
    EXPECT_EQ(result.url, "https://example.org/a b");
    EXPECT_EQ(result.url_source, "address_bar");
    EXPECT_EQ(result.url_reason, "");
}

TEST(TextA11yReader, MakesNoAddressBarSearchForANonBrowser) {
    FakeNode root = browser_window("https://example.org/");
    FakeNode toolbar = root->children[0];
    FakeNode edit = toolbar->children[1];
    const A11yResult result = read(root, BrowserKind::NotBrowser);
    EXPECT_EQ(result.url, "");
    EXPECT_EQ(result.url_source, "none");
    EXPECT_EQ(result.url_reason, "not_browser");
    // The tool bar lies outside the area, so no read of the walk reaches into it either.
    EXPECT_EQ(edit->reads.load(), 0);
}

TEST(TextA11yReader, ABlankOrMissingAddressBarIsUnreadable) {
    // U+00A0, the no-break space, counts as white space here, so this value is blank after
    // trimming.
    EXPECT_EQ(read(browser_window(" \u00a0 "), BrowserKind::Chromium).url_reason, "address_bar_unreadable");

    FakeNode no_value = browser_window("x");
    no_value->children[0]->children[1]->value.reset();
    EXPECT_EQ(read(no_value, BrowserKind::Firefox).url_reason, "address_bar_unreadable");

    // The edit hangs directly below the window. Without a tool bar around it, its value must not
    // be taken for an address.
    FakeNode no_toolbar = fake_element("Window", k_window, {fake_edit("https://a.example/", k_outside)});
    const A11yResult result = read(no_toolbar, BrowserKind::Chromium);
    EXPECT_EQ(result.url, "");
    EXPECT_EQ(result.url_source, "none");
    EXPECT_EQ(result.url_reason, "address_bar_unreadable");
}

TEST(TextA11yReader, SearchesOnlyTheFirstToolBarFound) {
    // The first tool bar holds no edit, and the search ends there instead of going on to the
    // second, whose edit would have given an address.
    FakeNode root = fake_element("Window", k_window,
                                 {fake_toolbar(k_outside, {fake_element("Bookmarks", k_outside)}),
                                  fake_toolbar(k_outside, {fake_edit("https://b.example/", k_outside)})});
    EXPECT_EQ(read(root, BrowserKind::Chromium).url_reason, "address_bar_unreadable");
}

// A chain of plain elements `depth` levels deep below the root, ending in `leaf`.
FakeNode chain(unsigned depth, FakeNode leaf, ScreenRect rect = k_outside) {
    FakeNode node = std::move(leaf);
    // The leaf itself takes the last level, so depth 1 returns it unwrapped and depth 12 adds 11
    // wrappers. The wrappers have empty names and so add no text of their own.
    for (unsigned level = depth; level > 1; --level) node = fake_element("", rect, {node});
    return node;
}

TEST(TextA11yReader, FindsTheToolBarDownToTwelveLevelsBelowTheWindow) {
    auto window_with_toolbar_at = [](unsigned depth) {
        return fake_element(
            "Window", k_window,
            {chain(depth, fake_toolbar(k_outside, {fake_edit("https://deep.example/", k_outside)}))});
    };
    // The limit counts the levels down to the tool bar only: here the edit is 13 levels below the
    // window and is still read.
    EXPECT_EQ(read(window_with_toolbar_at(12), BrowserKind::Chromium).url, "https://deep.example/");
    EXPECT_EQ(read(window_with_toolbar_at(13), BrowserKind::Chromium).url_reason, "address_bar_unreadable");
}

TEST(TextA11yReader, APassedDeadlineStopsBothSearchesAndTheWalk) {
    // With time left this tree would give an address, the window name and "Headline", so the empty
    // fields below come from the deadline alone.
    const A11yResult result =
        read(browser_window("https://example.org/"), BrowserKind::Chromium, past_deadline());
    EXPECT_EQ(result.url, "");
    EXPECT_EQ(result.url_source, "none");
    EXPECT_EQ(result.url_reason, "timeout");
    EXPECT_EQ(result.reason, "timeout");
    EXPECT_EQ(result.text, "");

    // A non-browser keeps "not_browser" whatever the clock says.
    EXPECT_EQ(read(browser_window("x"), BrowserKind::NotBrowser, past_deadline()).url_reason, "not_browser");
}

TEST(TextA11yReader, AFoundAddressBarSurvivesADeadlineReachedInTheWalk) {
    // The 20 ms have to cover the address bar search and the first elements of the walk; the sleep
    // in `late` then uses up whatever remains.
    const ReadDeadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    FakeNode root = browser_window("https://example.org/");
    // The address bar is read in time; the walk's first read lets the deadline pass.
    FakeNode late = fake_element("Late", k_inside);
    // The sleep ends at the deadline itself, so the next check finds it passed. "Late" is still
    // collected, because an element whose reading has begun is finished; its sibling is not
    // started.
    late->on_read = [deadline] { std::this_thread::sleep_until(deadline); };
    root->children.push_back(late);
    root->children.push_back(fake_element("Never read", k_inside));
    const A11yResult result = read(root, BrowserKind::Chromium, deadline);
    EXPECT_EQ(result.url, "https://example.org/");
    EXPECT_EQ(result.url_reason, "");
    EXPECT_EQ(result.reason, "timeout");
    // The window's name and the headline were collected before the deadline stopped the walk.
    EXPECT_EQ(result.text, "Page - Browser Headline Late");
}

TEST(TextA11yReader, CollectsTheWindowNameFirstThenTheElementsInsideTheAreaInOrder) {
    // Runs of white space inside a name become one space, a blank name adds nothing, and the
    // ideographic space U+3000 is trimmed as well. A parent's text comes before that of its
    // children.
    FakeNode root = fake_element(
        "Editor", k_window,
        {fake_element("First   line\nnext", k_inside), fake_element("Outside", k_outside),
         fake_element(" \t ", k_inside),
         fake_element("Second", {200, 200, 10, 10}, {fake_element("\u3000Child\u3000", {205, 205, 2, 2})})});
    const A11yResult result = read(root, BrowserKind::NotBrowser);
    EXPECT_EQ(result.text, "Editor First line next Second Child");
    EXPECT_EQ(result.reason, "");
}

TEST(TextA11yReader, SkipsAnElementOutsideTheAreaWithItsWholeSubtree) {
    // This box alone would qualify. The zero reads below show that the walk never gets to it,
    // rather than reading it and dropping the text.
    FakeNode inner = fake_element("Inside but under an outside parent", k_inside);
    // The root's name is empty because a window name would be collected and hide the
    // "no_text_in_area" reason.
    FakeNode root = fake_element("", k_window, {fake_element("Outside", k_outside, {inner})});
    const A11yResult result = read(root, BrowserKind::NotBrowser);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.reason, "no_text_in_area");
    EXPECT_EQ(inner->reads.load(), 0);
}

TEST(TextA11yReader, SkipsAPasswordEditWithItsSubtree) {
    FakeNode password = fake_edit("hunter2", k_inside);
    // The flag makes the walk pass over the value and the children, though both nodes lie inside
    // the area. The sibling "Login" shows that the walk goes on afterwards.
    password->password = true;
    FakeNode below = fake_element("Below the password", k_inside);
    password->children = {below};
    FakeNode root = fake_element("", k_window, {password, fake_element("Login", k_inside)});
    const A11yResult result = read(root, BrowserKind::NotBrowser);
    EXPECT_EQ(result.text, "Login");
    EXPECT_EQ(below->reads.load(), 0);
}

TEST(TextA11yReader, WalksBelowAnEmptyBoxAndBelowAnUnreadableBoxWithoutReadingThem) {
    FakeNode empty = fake_element("Empty box", {150, 150, 0, 30}, {fake_element("Child of empty", k_inside)});
    // A negative width is handled like a zero one: the box can't be tested against the area, so
    // its own name is left out but its children are still visited.
    FakeNode inverted =
        fake_element("Inverted", {300, 300, -20, 10}, {fake_element("Child of inverted", k_inside)});
    FakeNode unreadable = fake_element("No box", k_inside, {fake_element("Child of no box", k_inside)});
    unreadable->rect.reset();
    FakeNode root = fake_element("", k_window, {empty, inverted, unreadable});
    EXPECT_EQ(read(root, BrowserKind::NotBrowser).text, "Child of empty Child of inverted Child of no box");
}

TEST(TextA11yReader, ReadsDepthSixtyFourButNotSixtyFive) {
    // The root is depth 0, so chain(64) puts the leaf at depth 64.
    auto root_with_leaf_at = [](unsigned depth) {
        // The wrappers need k_inside; with the default k_outside the walk would skip the whole
        // chain at its first link and the depth limit would not be reached.
        return fake_element("", k_window, {chain(depth, fake_element("Deep", k_inside), k_inside)});
    };
    EXPECT_EQ(read(root_with_leaf_at(64), BrowserKind::NotBrowser).text, "Deep");

    FakeNode too_deep = fake_element("Too deep", k_inside);
    const A11yResult result =
        read(fake_element("", k_window, {chain(65, too_deep, k_inside)}), BrowserKind::NotBrowser);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.reason, "no_text_in_area");
    EXPECT_EQ(too_deep->reads.load(), 0);
}

TEST(TextA11yReader, AnEditShowsItsValueAndOnlyWithoutAValueItsName) {
    FakeNode with_value = fake_edit("typed text", k_inside);
    with_value->name = "Field label";
    // A value that is present but blank still counts as the value, so this edit adds nothing and
    // its name is not used as a substitute.
    FakeNode blank_value = fake_edit("   ", k_inside);
    blank_value->name = "Not tried";
    FakeNode no_value = fake_edit("", k_inside);
    no_value->value.reset();
    no_value->name = "Name instead";
    FakeNode plain = fake_element("Plain name", k_inside);
    // Only edits show their value; for other elements the name is what gets collected.
    plain->value = "a value that is not used";
    FakeNode root = fake_element("", k_window, {with_value, blank_value, no_value, plain});
    EXPECT_EQ(read(root, BrowserKind::NotBrowser).text, "typed text Name instead Plain name");
}

TEST(TextA11yReader, FailedReadsOnlyChangeWhatIsCollectedForThatElement) {
    FakeNode no_type = fake_element("Type unreadable", k_inside);
    // Each node here has one failing read. Without a type or a password flag the name is still
    // collected, and without a name just that node's text is absent.
    no_type->type.reset();
    FakeNode no_password_flag = fake_element("Flag unreadable", k_inside);
    no_password_flag->password.reset();
    FakeNode no_name = fake_element("", k_inside);
    no_name->name.reset();
    FakeNode partial =
        fake_element("Partial", k_inside, {fake_element("Kept", k_inside), fake_element("Lost", k_inside)});
    // Fetching the child at index 1 fails, so "Kept" at index 0 remains and "Lost" is dropped,
    // while the parent's own text is unaffected.
    partial->children_fail_at = 1;
    FakeNode root = fake_element("", k_window, {no_type, no_password_flag, no_name, partial});
    EXPECT_EQ(read(root, BrowserKind::NotBrowser).text, "Type unreadable Flag unreadable Partial Kept");
}

TEST(TextA11yReader, MakesInvalidUtf8FromThePlatformValid) {
    // The byte 0xFF can't occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD when
    // encoded.
    FakeNode root = fake_element("", k_window, {fake_element("bad\xff", k_inside)});
    EXPECT_EQ(read(root, BrowserKind::NotBrowser).text, "bad\xef\xbf\xbd");
}

TEST(TextA11yReader, ASetUpFailureIsAnError) {
    FakeAccessibility accessibility;  // no tree for the window
    const auto result = a11y_read_window(accessibility, window_of(k_handle), BrowserKind::Chromium, k_area,
                                         far_deadline(), far_deadline());
    EXPECT_FALSE(result.has_value());
}

// A tree whose platform reader ends part way answers none to everything after: the texts read before
// are only a part of the area's, so the reading fails (or, once given up on, times out) instead of
// passing them off as the whole.
TEST(TextA11yReader, ATreeThatStopsAnsweringPartWayIsNoResult) {
    struct Case {
        const char* label;
        TreeLink link;
        // Where the link breaks: at the first read of this element.
        const char* element;
    };
    const Case cases[] = {
        {"lost in the walk", TreeLink::Lost, "third"},
        {"lost at the walk's last element", TreeLink::Lost, "last"},
        {"lost in the address-bar search", TreeLink::Lost, "Back"},
        {"given up in the walk", TreeLink::GivenUp, "third"},
        {"given up in the address-bar search", TreeLink::GivenUp, "Back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeNode root =
            fake_element("Page - Browser", k_window,
                         {fake_toolbar({0, 0, 1000, 40}, {fake_element("Back", {0, 0, 40, 40}),
                                                          fake_edit("https://a.example/", {50, 0, 600, 40})}),
                          fake_element("first words", k_inside), fake_element("second", k_inside),
                          fake_element("third", k_inside), fake_element("last", k_inside)});
        FakeAccessibility accessibility;
        accessibility.trees[k_handle] = root;
        std::function<void(const FakeNode&)> arm = [&](const FakeNode& node) {
            if (node->name == c.element) {
                node->on_read = [link = accessibility.link, to = c.link] { link->store(to); };
            }
            for (const FakeNode& child : node->children) arm(child);
        };
        arm(root);
        const auto result = a11y_read_window(accessibility, window_of(k_handle), BrowserKind::Chromium,
                                             k_area, far_deadline(), far_deadline());
        ASSERT_FALSE(result.has_value()) << result->text;
        EXPECT_EQ(result.error().gave_up, c.link == TreeLink::GivenUp);
    }
}

}  // namespace
}  // namespace tavelmorn
