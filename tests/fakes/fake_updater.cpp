/*
 * Plays an update server, a signature check and an installer start from scripted data, and records
 * what was asked of it. A test scripts the outcomes, the code under test makes its calls, and the
 * test then reads the records. One mutex guards the scripted and recorded state, and readers
 * return copies. The mutex is not recursive, so a method holding it must not call another one that
 * locks.
 */
#include "fakes/fake_updater.h"

#include <string>

namespace tavelmorn::fakes {

using Lock = std::lock_guard<std::mutex>;

// Two hex digits per byte follow the key text: the bytes 0x41 0x7a give "signed by
// fake-public-key: 417a". Nothing is hashed, so different bytes always give different signatures.
std::string FakeUpdater::signature_of(const std::string& bytes) {
    // Hex, so that the signature goes into a manifest as it is.
    std::string out = std::string("signed by ") + k_key + ": ";
    // The unsigned type keeps both indexes within 0 to 15; a negative char would index before the
    // digits.
    for (unsigned char c : bytes) {
        constexpr const char* digits = "0123456789abcdef";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FakeUpdater::signature_of(const std::vector<std::uint8_t>& bytes) {
    return signature_of(std::string(bytes.begin(), bytes.end()));
}

void FakeUpdater::answer(const std::string& url, std::expected<HttpResponse, UpdaterError> answer) {
    Lock lock(m_mutex);
    m_answers[url].push_back(std::move(answer));
}

void FakeUpdater::set_get_hook(std::function<void(const HttpRequest&)> hook) {
    Lock lock(m_mutex);
    m_get_hook = std::move(hook);
}

// The number counts from construction, not from this call: after two verifications, 3 hits the
// next one and 1 no longer hits any.
void FakeUpdater::fail_verification(int nth) {
    Lock lock(m_mutex);
    m_failing_verification = nth;
}

void FakeUpdater::fail_installer_start(std::optional<UpdaterError> error) {
    Lock lock(m_mutex);
    m_installer_failure = std::move(error);
}

std::vector<HttpRequest> FakeUpdater::requests() {
    Lock lock(m_mutex);
    return m_requests;
}

std::vector<std::string> FakeUpdater::requested_urls() {
    std::vector<std::string> urls;
    // requests() locks and returns a copy, so this loop runs without the lock.
    for (const HttpRequest& request : requests()) urls.push_back(request.url);
    return urls;
}

int FakeUpdater::verifications() {
    Lock lock(m_mutex);
    return m_verifications;
}

std::vector<std::vector<std::uint8_t>> FakeUpdater::started_installers() {
    Lock lock(m_mutex);
    return m_started;
}

std::optional<int> FakeUpdater::exit_code() {
    Lock lock(m_mutex);
    return m_exit_code;
}

std::expected<HttpResponse, UpdaterError> FakeUpdater::get(const HttpRequest& request) {
    std::function<void(const HttpRequest&)> hook;
    {
        Lock lock(m_mutex);
        m_requests.push_back(request);
        // The hook is copied out and runs unlocked, so it can call answer() without a deadlock.
        // The lookup follows it, so an answer it adds can serve this same request.
        hook = m_get_hook;
    }
    if (hook) hook(request);
    Lock lock(m_mutex);
    auto it = m_answers.find(request.url);
    if (it == m_answers.end() || it->second.empty())
        return std::unexpected(
            UpdaterError{"error sending request for url (" + request.url + "): connection refused"});
    // With two answers, successive requests use index 0, 1, 1 and so on. The list is not empty
    // here, so the subtraction cannot wrap.
    std::size_t& next = m_answered[request.url];
    const auto& answer = it->second[std::min(next, it->second.size() - 1)];
    ++next;
    // The bound holds as on a real connection: a larger body fails the request.
    if (answer && answer->body.size() > request.max_body_bytes)
        return std::unexpected(UpdaterError{"the answer of " + request.url + " is larger than the limit of " +
                                            std::to_string(request.max_body_bytes) + " bytes"});
    return answer;
}

std::expected<void, UpdaterError> FakeUpdater::verify_signature(std::span<const std::uint8_t> bytes,
                                                                const std::string& signature,
                                                                const std::string& public_key) {
    Lock lock(m_mutex);
    ++m_verifications;
    // An unset number equals no count, so nothing fails unscripted. The count rises before the
    // comparison, which makes the first verification number 1.
    if (m_failing_verification == m_verifications)
        return std::unexpected(UpdaterError{"the signature does not match the installer"});
    if (public_key != k_key) return std::unexpected(UpdaterError{"the public key could not be decoded"});
    if (signature != signature_of(std::string(bytes.begin(), bytes.end())))
        return std::unexpected(UpdaterError{"the signature does not match the installer"});
    return {};
}

std::expected<void, UpdaterError> FakeUpdater::start_installer(std::span<const std::uint8_t> installer) {
    Lock lock(m_mutex);
    // The failure stays set for later calls, and a failed start is not recorded.
    if (m_installer_failure) return std::unexpected(*m_installer_failure);
    m_started.emplace_back(installer.begin(), installer.end());
    return {};
}

void FakeUpdater::end_process(int code) {
    Lock lock(m_mutex);
    // Unlike a real process end, this returns, so the caller's code after it still runs in a test.
    m_exit_code = code;
}

}  // namespace tavelmorn::fakes
