/*
 * Carries out the platform steps of a self-update by passing each one on: requests go to libcurl
 * with the options kept since construction, signatures to the Minisign check, and the installer's
 * bytes to a detached start. No step calls another, so the caller must verify the bytes before it
 * starts them.
 */
#include "platform/linux/linux_updater.h"

#include <unistd.h>

#include <cstdio>

#include "platform/linux/installer_start.h"
#include "platform/linux/minisign.h"

namespace tavelmorn::linux_backend {

LinuxUpdater::LinuxUpdater(CurlHttpOptions options) : m_options(std::move(options)) {}

CurlHttpOptions LinuxUpdater::default_options() {
    return CurlHttpOptions{.user_agent = "tavelmorn-screenshot/" TAVELMORN_PROJECT_VERSION, .ca_file = ""};
}

std::vector<std::string> LinuxUpdater::platform_keys() const {
#if defined(__x86_64__)
    return {"linux-x86_64"};
#elif defined(__aarch64__)
    return {"linux-aarch64"};
#else
    // On other architectures the list is empty, so there is no key to look up.
    return {};
#endif
}

std::expected<HttpResponse, UpdaterError> LinuxUpdater::get(const HttpRequest& request) {
    return curl_get(request, m_options);
}

std::expected<void, UpdaterError> LinuxUpdater::verify_signature(std::span<const std::uint8_t> bytes,
                                                                 const std::string& signature,
                                                                 const std::string& public_key) {
    return verify_minisign(bytes, signature, public_key);
}

std::expected<void, UpdaterError> LinuxUpdater::start_installer(std::span<const std::uint8_t> installer) {
    return start_installer_detached(installer, {k_passive_switch});
}

// _exit does not flush stdio buffers, so without the fflush any buffered output would be lost.
void LinuxUpdater::end_process(int code) {
    // At once: no exit handler, no destructor of the running program, only what was written so far.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace tavelmorn::linux_backend
