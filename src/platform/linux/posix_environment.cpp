/*
 * Finds the Downloads folder from the user's environment and the user-dirs file. The search works
 * only through a UserSession, and the process-wide environment supplies one backed by getenv and a
 * size-limited file read. Each line of the file goes through a small parser that yields a folder
 * or nothing, so comments and other assignments drop out without an error, and the fallbacks apply
 * when no line yields one.
 */
#include "platform/linux/posix_environment.h"

#include <cstdlib>
#include <utility>

#include "platform/linux/posix_file_ops.h"
#include "record/file_io.h"

namespace tavelmorn::linux_backend {

namespace {

constexpr std::size_t k_user_dirs_max_bytes = 1u << 20;

class ProcessSession final : public UserSession {
  public:
    std::optional<std::string> variable(std::string_view name) const override {
        // getenv needs a terminated string, which a string_view does not promise. The value is
        // copied out because a later change to the environment may invalidate the pointer.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::optional<std::string> read_text_file(const std::filesystem::path& path) const override {
        // user-dirs.dirs is a few lines; a link to a device or a huge file is no such file.
        auto bytes = read_whole_file(path, k_user_dirs_max_bytes, posix_file_ops());
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    }
};

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// On a mismatch the text stays untouched; on a match it moves past the prefix.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// The folder of one `XDG_DOWNLOAD_DIR="..."` line, none when the line is not such an assignment or
// names a folder that cannot be resolved. The file's own rules: the value is quoted, starts with
// "$HOME" or "/", and a backslash takes the next character literally.
std::optional<std::string> download_dir_of_line(std::string_view line,
                                                const std::optional<std::string>& home) {
    line = skip_blanks(line);
    // A longer name such as XDG_DOWNLOAD_DIRS passes this test but fails at the "=" below.
    if (!consume(line, "XDG_DOWNLOAD_DIR")) return std::nullopt;
    line = skip_blanks(line);
    if (!consume(line, "=")) return std::nullopt;
    line = skip_blanks(line);
    if (!consume(line, "\"")) return std::nullopt;

    std::string folder;
    // The name must end after "$HOME": "$HOME/Files" expands, while "$HOMES/Files" falls to the
    // next branch and is refused because it does not start with "/".
    if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
        if (!home) return std::nullopt;
        folder = *home;
        line.remove_prefix(5);
    } else if (!line.starts_with("/")) {
        return std::nullopt;
    }
    bool closed = false;
    // Reading stops at the first unescaped quote, and whatever follows it on the line is ignored.
    // The value /a\"b" gives the folder /a"b.
    while (!line.empty()) {
        const char c = line.front();
        line.remove_prefix(1);
        if (c == '"') {
            closed = true;
            break;
        }
        if (c == '\\' && !line.empty()) {
            folder.push_back(line.front());
            line.remove_prefix(1);
            continue;
        }
        folder.push_back(c);
    }
    // An unclosed value is refused whole. Trailing slashes are then dropped, except that the root
    // "/" keeps its own.
    if (!closed) return std::nullopt;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return std::nullopt;
    return folder;
}

class ProcessEnvironment final : public Environment {
  public:
    // The session holds no state, so each call reads the environment and the file afresh.
    std::filesystem::path downloads_folder() const override { return xdg_downloads_folder(ProcessSession()); }
};

}  // namespace

const Environment& process_environment() {
    static ProcessEnvironment environment;
    return environment;
}

std::filesystem::path xdg_downloads_folder(const UserSession& session) {
    std::optional<std::string> home = session.variable("HOME");
    // An empty HOME counts as unset; otherwise "$HOME/Downloads" would turn into "/Downloads".
    if (home && home->empty()) home.reset();

    std::optional<std::filesystem::path> config_home;
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config. An absolute one is final: if
    // its file is missing, ~/.config is not tried.
    if (auto xdg = session.variable("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
        config_home = *xdg;
    } else if (home) {
        config_home = std::filesystem::path(*home) / ".config";
    }
    if (config_home) {
        if (auto text = session.read_text_file(*config_home / "user-dirs.dirs")) {
            std::optional<std::string> found;
            std::string_view rest = *text;
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                const std::string_view line = rest.substr(0, end);
                // Without a newline, end + 1 would wrap to 0, nothing would be removed and the
                // loop would never end.
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
                // The last assignment wins, as when the file is sourced by a shell.
                if (auto folder = download_dir_of_line(line, home)) found = std::move(folder);
            }
            if (found) return *found;
        }
    }
    if (home) return std::filesystem::path(*home) / "Downloads";
    return "Downloads";
}

}  // namespace tavelmorn::linux_backend
