#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace tavelmorn::fakes {

// A self-update component with scripted answers per address, a pretend signature scheme and an
// installer start that is only recorded.
class FakeUpdater final : public Updater {
  public:
    // The key that fake signatures verify against.
    static constexpr const char* k_key = "fake-public-key";
    // The signature of these bytes under k_key.
    static std::string signature_of(const std::vector<std::uint8_t>& bytes);
    static std::string signature_of(const std::string& bytes);
    static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
    static HttpResponse response(int status, const std::string& body = "") { return {status, bytes(body)}; }

    // --- Scripting ---
    // Answers of an address, given in order; the last one repeats. An address without any is
    // refused like a closed port, and a body larger than the request's bound fails it.
    void answer(const std::string& url, std::expected<HttpResponse, UpdaterError> answer);
    // Called on the requesting thread before a GET is answered.
    void set_get_hook(std::function<void(const HttpRequest&)> hook);
    // The nth verification (counted from 1) fails whatever it checks.
    void fail_verification(int nth);
    void fail_installer_start(std::optional<UpdaterError> error);

    // --- Inspecting ---
    std::vector<HttpRequest> requests();
    std::vector<std::string> requested_urls();
    int verifications();
    std::vector<std::vector<std::uint8_t>> started_installers();
    std::optional<int> exit_code();

    // --- Updater ---
    std::vector<std::string> platform_keys() const override { return {"linux-x86_64"}; }
    std::expected<HttpResponse, UpdaterError> get(const HttpRequest& request) override;
    std::expected<void, UpdaterError> verify_signature(std::span<const std::uint8_t> bytes,
                                                       const std::string& signature,
                                                       const std::string& public_key) override;
    std::expected<void, UpdaterError> start_installer(std::span<const std::uint8_t> installer) override;
    void end_process(int code) override;

  private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::expected<HttpResponse, UpdaterError>>> m_answers;
    std::map<std::string, std::size_t> m_answered;
    std::function<void(const HttpRequest&)> m_get_hook;
    std::vector<HttpRequest> m_requests;
    int m_verifications = 0;
    std::optional<int> m_failing_verification;
    std::optional<UpdaterError> m_installer_failure;
    std::vector<std::vector<std::uint8_t>> m_started;
    std::optional<int> m_exit_code;
};

}  // namespace tavelmorn::fakes
