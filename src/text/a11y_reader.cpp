#include "text/a11y_reader.h"

#include <deque>
#include <utility>

#include "base/utf8.h"
#include "text/source_window.h"
#include "text/white_space.h"

namespace tavelmorn {

namespace {

struct ElementBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

std::optional<ElementBox> element_box(A11yElement& element) {
    const std::optional<ScreenRect> rect = element.bounding_rect();
    if (!rect) return std::nullopt;
    return ElementBox{static_cast<double>(rect->x), static_cast<double>(rect->y),
                      static_cast<double>(rect->width), static_cast<double>(rect->height)};
}

bool is_blank(std::string_view text) {
    return trim_unicode_white_space(text).empty();
}

// The text an element shows: an edit's value, otherwise (or when the edit has no value) its name. A
// blank value still counts as the edit's text, so its name is not tried then.
std::optional<std::string> element_text(A11yElement& element) {
    if (element.control_type() == ControlType::Edit) {
        if (std::optional<std::string> value = element_value_text(element)) return value;
    }
    std::optional<std::string> name = element.name();
    if (!name) return std::nullopt;
    return lossy_utf8(*name);
}

std::string join_with_space(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined.append(texts[i]);
    }
    return joined;
}

}  // namespace

std::optional<std::string> element_value_text(A11yElement& element) {
    std::optional<std::string> value = element.value();
    if (!value) return std::nullopt;
    return lossy_utf8(*value);
}

void push_children(std::vector<TraversalEntry>& stack, std::vector<std::unique_ptr<A11yElement>> children,
                   unsigned parent_depth) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        stack.push_back(TraversalEntry{std::move(*it), parent_depth + 1});
    }
}

std::unique_ptr<A11yElement> find_by_control_type(A11yElement& start, ControlType type,
                                                  ReadDeadline deadline) {
    std::deque<TraversalEntry> queue;
    for (auto& child : start.children()) queue.push_back(TraversalEntry{std::move(child), 1});
    while (!queue.empty()) {
        TraversalEntry entry = std::move(queue.front());
        queue.pop_front();
        if (deadline_reached(deadline)) return nullptr;
        if (entry.element->control_type() == type) return std::move(entry.element);
        if (entry.depth < k_address_bar_search_depth) {
            for (auto& child : entry.element->children()) {
                queue.push_back(TraversalEntry{std::move(child), entry.depth + 1});
            }
        }
        // Nothing more can be found in a tree that stopped answering; the caller asks the tree why.
        if (entry.element->link() != TreeLink::Answering) return nullptr;
    }
    return nullptr;
}

std::optional<std::string> find_address_bar_value(A11yElement& root, ReadDeadline deadline) {
    const std::unique_ptr<A11yElement> toolbar = find_by_control_type(root, ControlType::ToolBar, deadline);
    if (!toolbar) return std::nullopt;
    const std::unique_ptr<A11yElement> edit = find_by_control_type(*toolbar, ControlType::Edit, deadline);
    if (!edit) return std::nullopt;
    return element_value_text(*edit);
}

UrlRead read_address_bar(BrowserKind kind, A11yElement& root, ReadDeadline deadline) {
    if (!is_browser(kind)) return UrlRead{"", "none", "not_browser"};
    const std::optional<std::string> value = find_address_bar_value(root, deadline);
    if (value) {
        const std::string_view trimmed = trim_unicode_white_space(*value);
        if (!trimmed.empty()) return UrlRead{std::string(trimmed), "address_bar", ""};
    }
    return UrlRead{"", "none", "address_bar_unreadable"};
}

namespace {

// One element of the area walk: its text when it lies inside the area, and its children onto the
// stack unless the element prunes its subtree.
void visit_area_element(TraversalEntry& entry, const ScreenArea& area, std::vector<std::string>& texts,
                        std::vector<TraversalEntry>& stack) {
    A11yElement& element = *entry.element;
    const std::optional<ElementBox> box = element_box(element);
    const double overlap = box ? overlap_area(box->x, box->y, box->width, box->height, area) : 0.0;
    // Only a real box that misses the area prunes its subtree: an empty box (or none at all) says
    // nothing about where the children are.
    if (box && box->width > 0.0 && box->height > 0.0 && !(overlap > 0.0)) return;
    if (element.is_password().value_or(false)) return;
    if (box && overlap > 0.0) {
        std::optional<std::string> text = element_text(element);
        if (text && !is_blank(*text)) texts.push_back(std::move(*text));
    }
    if (entry.depth < k_area_walk_depth) push_children(stack, element.children(), entry.depth);
}

A11yError tree_link_error(TreeLink link) {
    if (link == TreeLink::GivenUp) {
        return A11yError{.message = "the reading gave up on the accessibility tree", .gave_up = true};
    }
    return A11yError{.message = "the accessibility tree stopped answering before the reading was done"};
}

}  // namespace

AreaWalk area_text_walk(std::unique_ptr<A11yElement> root, const ScreenArea& area, ReadDeadline deadline) {
    AreaWalk walk;
    std::vector<TraversalEntry> stack;
    stack.push_back(TraversalEntry{std::move(root), 0});
    while (!stack.empty()) {
        TraversalEntry entry = std::move(stack.back());
        stack.pop_back();
        if (deadline_reached(deadline)) {
            walk.stopped_by_deadline = true;
            return walk;
        }
        visit_area_element(entry, area, walk.texts, stack);
        // A tree that stopped answering turns every read into none: what was collected is a part of
        // the area's text that cannot pass for the whole of it.
        walk.link = entry.element->link();
        if (walk.link != TreeLink::Answering) return walk;
    }
    return walk;
}

std::expected<A11yResult, A11yError> a11y_read_window(Accessibility& accessibility,
                                                      const TopLevelWindow& window, BrowserKind kind,
                                                      const ScreenArea& area, ReadDeadline deadline,
                                                      ReadDeadline give_up_at) {
    auto root = accessibility.window_element(window, give_up_at);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return std::unexpected(A11yError{"the window has no accessibility element"});

    UrlRead url = read_address_bar(kind, **root, deadline);
    if (const TreeLink link = (*root)->link(); link != TreeLink::Answering) {
        return std::unexpected(tree_link_error(link));
    }
    if (url.url.empty() && is_browser(kind) && deadline_reached(deadline)) url.url_reason = "timeout";

    const AreaWalk walk = area_text_walk(std::move(*root), area, deadline);
    if (walk.link != TreeLink::Answering) return std::unexpected(tree_link_error(walk.link));
    std::string text = collapse_whitespace(join_with_space(walk.texts));
    std::string reason;
    if (walk.stopped_by_deadline) {
        reason = "timeout";
    } else if (text.empty()) {
        reason = "no_text_in_area";
    }
    return A11yResult{.text = std::move(text),
                      .reason = std::move(reason),
                      .url = std::move(url.url),
                      .url_source = std::move(url.url_source),
                      .url_reason = std::move(url.url_reason)};
}

}  // namespace tavelmorn
