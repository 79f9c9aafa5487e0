#pragma once

#include <string>

#include "platform/linux/curl_http.h"
#include "platform/updater.h"

namespace tavelmorn::linux_backend {

// The self-update component on Linux: libcurl, libsodium's Minisign check, and the installer (one
// executable file that updates the installation itself) started with --passive.
class LinuxUpdater final : public Updater {
  public:
    explicit LinuxUpdater(CurlHttpOptions options = default_options());
    static CurlHttpOptions default_options();

    std::vector<std::string> platform_keys() const override;
    std::expected<HttpResponse, UpdaterError> get(const HttpRequest& request) override;
    std::expected<void, UpdaterError> verify_signature(std::span<const std::uint8_t> bytes,
                                                       const std::string& signature,
                                                       const std::string& public_key) override;
    std::expected<void, UpdaterError> start_installer(std::span<const std::uint8_t> installer) override;
    [[noreturn]] void end_process(int code) override;

  private:
    CurlHttpOptions m_options;
};

}  // namespace tavelmorn::linux_backend
