/*
 * Works out where the program keeps its per-user config and data, without creating anything on
 * disk. XdgEnvironment::current takes a snapshot of the environment, and xdg_config_dir and
 * xdg_data_dir build a path from that snapshot alone, so a caller can also fill the struct by
 * hand. Both go through app_dir and differ only in the base variable and the folder below home.
 */
#include "platform/linux/linux_shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavelmorn::linux_backend {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_from_passwd() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size; 16384 bytes then serve instead.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

bool absolute(const std::optional<std::string>& value) {
    return value && !value->empty() && value->front() == '/';
}

std::expected<std::filesystem::path, std::string> app_dir(const std::optional<std::string>& base,
                                                          const std::optional<std::string>& home,
                                                          std::string_view home_relative,
                                                          std::string_view identifier) {
    if (identifier.empty()) return std::unexpected(std::string("the application has no identifier"));
    // A base of /cfg with the identifier demo gives /cfg/demo. Home is not looked at in that case,
    // so a missing home is an error only when the base is unusable.
    if (absolute(base)) return std::filesystem::path(*base) / identifier;
    if (!absolute(home)) return std::unexpected(std::string("no home folder: HOME is not an absolute path"));
    return std::filesystem::path(*home) / home_relative / identifier;
}

}  // namespace

XdgEnvironment XdgEnvironment::current() {
    XdgEnvironment env{variable("HOME"), variable("XDG_CONFIG_HOME"), variable("XDG_DATA_HOME")};
    // Only an unset or empty HOME is replaced; a relative one is kept and makes app_dir fail if it
    // is needed.
    if (!env.home || env.home->empty()) env.home = home_from_passwd();
    return env;
}

std::expected<std::filesystem::path, std::string> xdg_config_dir(const XdgEnvironment& env,
                                                                 std::string_view identifier) {
    return app_dir(env.config_home, env.home, ".config", identifier);
}

std::expected<std::filesystem::path, std::string> xdg_data_dir(const XdgEnvironment& env,
                                                               std::string_view identifier) {
    return app_dir(env.data_home, env.home, ".local/share", identifier);
}

}  // namespace tavelmorn::linux_backend
