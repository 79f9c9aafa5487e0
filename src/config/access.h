#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.h"

namespace tavelmorn {

// A window-label pattern of the access table: "*" stands for any run of characters, everything
// else for itself; the pattern must match the whole label.
class WindowPattern {
  public:
    static std::expected<WindowPattern, std::string> compile(std::string pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_pattern; }

  private:
    explicit WindowPattern(std::string pattern) : m_pattern(std::move(pattern)) {}
    std::string m_pattern;
};

struct CommandAccess {
    std::string command;
    std::vector<WindowPattern> windows;
};

// The subscription command of the page API; access-checked like every command.
inline constexpr std::string_view k_event_listen_command = "plugin:event|listen";

// "Command {} not allowed by ACL": the refusal of a call the table does not grant.
std::string acl_refusal(std::string_view command);

// Whether the table lets this call through: a page of the program's own, a row for the exact
// command name, and one of its patterns matching the calling window's label.
bool access_allowed(const std::vector<CommandAccess>& table, const IpcCall& call);

}  // namespace tavelmorn
