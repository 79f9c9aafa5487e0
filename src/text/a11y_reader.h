#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "text/a11y_result.h"
#include "text/browser_kind.h"

namespace tavelmorn {

// How deep below the window the address bar is searched for, and how deep the area walk reads.
inline constexpr unsigned k_address_bar_search_depth = 12;
inline constexpr unsigned k_area_walk_depth = 64;

// The result of the address-bar read, copied into the last three fields of the A11yResult.
struct UrlRead {
    std::string url;
    std::string url_source;
    std::string url_reason;

    bool operator==(const UrlRead&) const = default;
};

// One element waiting in the area walk's stack or the address-bar search's queue.
struct TraversalEntry {
    std::unique_ptr<A11yElement> element;
    unsigned depth = 0;
};

// The texts the area walk collected, as read, and whether the deadline stopped it or the tree stopped
// answering (then the texts are only a part of the area's).
struct AreaWalk {
    std::vector<std::string> texts;
    bool stopped_by_deadline = false;
    TreeLink link = TreeLink::Answering;
};

// Reads the picked source window: the address bar (for a browser) and the on-screen text of the
// elements inside the area. Watches the deadline element by element and returns what it has when the
// deadline is reached. Setting up the window's tree can fail, and so can a tree that stops answering
// part way (the platform's reader ended, or `give_up_at`, after which the caller no longer waits,
// passed); every other failed read is local. Runs on the reading's accessibility worker thread.
std::expected<A11yResult, A11yError> a11y_read_window(Accessibility& accessibility,
                                                      const TopLevelWindow& window, BrowserKind kind,
                                                      const ScreenArea& area, ReadDeadline deadline,
                                                      ReadDeadline give_up_at);

UrlRead read_address_bar(BrowserKind kind, A11yElement& root, ReadDeadline deadline);
// The value of the first edit inside the first tool bar below the root.
std::optional<std::string> find_address_bar_value(A11yElement& root, ReadDeadline deadline);
// Breadth first over the descendants of `start` (not `start` itself) down to the search depth; none
// when nothing matches or the deadline is reached.
std::unique_ptr<A11yElement> find_by_control_type(A11yElement& start, ControlType type,
                                                  ReadDeadline deadline);
// The element's current value, made valid UTF-8.
std::optional<std::string> element_value_text(A11yElement& element);
// Appends the children last to first, each one deeper than its parent, so the first child is taken next.
void push_children(std::vector<TraversalEntry>& stack, std::vector<std::unique_ptr<A11yElement>> children,
                   unsigned parent_depth);
// Depth first, pre-order: the texts of the elements that overlap the area, skipping whole subtrees
// that lie outside it and every password element with its subtree.
AreaWalk area_text_walk(std::unique_ptr<A11yElement> root, const ScreenArea& area, ReadDeadline deadline);

}  // namespace tavelmorn
