/*
 * Finds child processes by scanning /proc: a folder with a numeric name is a process, its stat
 * file gives the parent pid, and its cmdline file is searched for the wanted word. A process that
 * exits during the scan leaves empty text, which parent_of turns into -1.
 */
#include "e2e_processes.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavelmorn::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The parent pid from /proc/PID/stat: the field after the state, which follows the ")" that ends
// the command name (which may itself hold spaces and parentheses).
pid_t parent_of(const std::string& stat) {
    // Searching from the right copes with a name such as "a) b": "7 (a) b) S 3" leaves " S 3", so
    // the parent is 3.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = -1;
    fields >> state >> parent;
    return static_cast<pid_t>(parent);
}

}  // namespace

std::vector<pid_t> children_with_argument(pid_t parent, const std::string& argument) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (parent_of(slurp(entry.path() / "stat")) != parent) continue;
        const std::string cmdline = slurp(entry.path() / "cmdline");
        std::size_t start = 0;
        while (start < cmdline.size()) {
            // Words in cmdline are separated by NUL bytes and compared whole, so "--x" does not
            // match "--xy".
            const std::size_t end = cmdline.find('\0', start);
            const std::size_t stop = end == std::string::npos ? cmdline.size() : end;
            if (cmdline.compare(start, stop - start, argument) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            start = stop + 1;
        }
    }
    return found;
}

}  // namespace tavelmorn::testing
