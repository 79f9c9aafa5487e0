#include "platform/linux/linux_system.h"

#include <fmt/format.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/linux/posix_time_zone.h"

namespace tavelmorn::linux_backend {

std::uint32_t LinuxSystem::current_process_id() const {
    return static_cast<std::uint32_t>(::getpid());
}

std::string LinuxSystem::os_version() const {
    // The kernel release ("6.1.0-18-amd64") reduced to its three leading numbers.
    struct utsname names {};
    if (::uname(&names) != 0) return "0.0.0";
    unsigned numbers[3] = {0, 0, 0};
    const char* p = names.release;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        // strtoul stops at the first character that is no digit: 6.8-rc1 gives 6, then 8, and the
        // dash ends the loop, so the result is 6.8.0.
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p) break;
        numbers[i] = static_cast<unsigned>(n);
        if (*end != '.') break;
        p = end + 1;
    }
    return fmt::format("{}.{}.{}", numbers[0], numbers[1], numbers[2]);
}

LinuxSystem::LinuxSystem() {
    // The zone as the C library holds it from here on, before any capture asks.
    ::tzset();
    (void)timezone_id();
}

std::expected<std::string, std::string> LinuxSystem::timezone_id() const {
    const TimeZoneSources sources = process_time_zone_sources();
    std::lock_guard lock(m_zone_mutex);
    if (!sources.tz) {
        m_zone_as_read.reset();
        return time_zone_identifier(sources);
    }
    std::string_view tz(*sources.tz);
    if (tz.starts_with(':')) tz.remove_prefix(1);
    if (!m_zone_as_read || m_zone_as_read->tz != tz)
        m_zone_as_read = ZoneAsRead{std::string(tz), time_zone_identifier(sources)};
    return m_zone_as_read->identifier;
}

std::int64_t LinuxSystem::utc_offset_seconds_now() const {
    // The C library reads the zone once and keeps it: localtime_r looks neither at TZ nor at
    // /etc/localtime again. tzset does, so that a zone changed while the program runs (a journey,
    // timedatectl) gives the offset of the zone that timezone_id names now, not of the one at start.
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

bool LinuxSystem::secure_random(std::span<std::uint8_t> out) {
    return fill_secure_random(out);
}

bool fill_secure_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> LinuxSystem::process_image_path(std::uint32_t pid) const {
    std::error_code ec;
    // The link cannot be read once the process has ended or when this user may not inspect it;
    // both give an empty result.
    const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (ec) return std::nullopt;
    return target.string();
}

}  // namespace tavelmorn::linux_backend
