#pragma once

// What the end-to-end scenarios look up about processes through /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavelmorn::testing {

// The children of `parent` whose command line holds `argument` as one of its words.
std::vector<pid_t> children_with_argument(pid_t parent, const std::string& argument);

}  // namespace tavelmorn::testing
