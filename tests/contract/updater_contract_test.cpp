// What every self-update transport answers: an answer of any status with its body, no answer from an
// endpoint that nobody serves, the body bound, and a signature that verifies only for its bytes and
// its key. The fake is scripted per address with its pretend signatures; the Linux transport asks a
// server on the loopback interface and checks signatures made by the minisign tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract_support.h"
#include "fakes/fake_updater.h"
#include "loopback_http_server.h"
#include "minisign_tool.h"
#include "platform/linux/linux_updater.h"
#include "support/test_support.h"

namespace tavelmorn::contract {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// Keeps a signature with the public key that checks it, so a test can swap the bytes, the
// signature or the key and leave the other two as they were.
struct Signed {
    std::string signature;
    std::string public_key;
};

// Copies the characters one for one, so an empty text gives an empty vector, which is what the 204
// and 503 cases compare with.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Has no base class in common with Linux: the typed tests call the same member names on both, so a
// member added or renamed here must change there too.
class Fake {
  public:
    std::string setup_error() const { return ""; }
    Updater& updater() { return m_fake; }
    // The answer is scripted under the full address, so a test must request the returned URL and
    // not build its own from the path.
    std::string serve(const std::string& path, int status, const std::string& body) {
        const std::string url = "http://updates.test" + path;
        m_fake.answer(url, fakes::FakeUpdater::response(status, body));
        return url;
    }
    // No test serves this path, so the fake holds no scripted answer for it.
    std::string unreachable_url() const { return "http://updates.test/nobody-serves-this"; }
    Signed sign(const std::string& bytes) {
        return {fakes::FakeUpdater::signature_of(bytes), fakes::FakeUpdater::k_key};
    }
    std::string other_public_key() const { return "another-fake-public-key"; }

  private:
    fakes::FakeUpdater m_fake;
};

// A constructor cannot use the fatal ASSERT macros, so a failure is kept in m_error and SetUp
// turns it into a failed test. The other members count on that check: after a failed start there
// is no server behind m_server, and serve would dereference null.
class Linux {
  public:
    Linux() {
        auto server = tavelmorn::testing::LoopbackHttpServer::start();
        if (!server) {
            m_error = server.error();
            return;
        }
        m_server = std::move(*server);
        auto keys = tavelmorn::testing::make_minisign_key_pair(m_dir / "keys");
        auto other = tavelmorn::testing::make_minisign_key_pair(m_dir / "other");
        if (!keys || !other) {
            // Both pairs are made before the check, and the text of the first failed one is kept:
            // the error of keys if that failed, otherwise the error of other.
            m_error = keys ? other.error() : keys.error();
            return;
        }
        m_keys = *keys;
        // Only the public half of the second pair is kept, because nothing is signed with it; it
        // serves as a well-formed key that did not make the signature.
        m_other_key = other->public_key;
    }

    const std::string& setup_error() const { return m_error; }
    Updater& updater() { return m_updater; }
    std::string serve(const std::string& path, int status, const std::string& body) {
        m_server->route(path, {.status = status, .reason = "Scripted", .body = body});
        return m_server->url(path);
    }
    // The address of a server that has ended: its port refuses connections.
    std::string unreachable_url() const {
        auto gone = tavelmorn::testing::LoopbackHttpServer::start();
        // The URL is built while the local server still exists; the server ends as the function
        // returns, before the caller can send its request. If no server could be started, a fixed
        // loopback address stands in.
        return gone ? (*gone)->url("/nobody-serves-this") : "http://127.0.0.1:1/nobody-serves-this";
    }
    Signed sign(const std::string& bytes) {
        // The signing helper takes a path, so the bytes go through a file before they are signed.
        const std::filesystem::path file = m_dir / "signed";
        tavelmorn::testing::write_file(file, bytes);
        auto signature =
            tavelmorn::testing::minisign_sign(m_keys, file, tavelmorn::testing::MinisignFormat::Prehashed);
        // An ASSERT needs a function that returns void, so this one only records the failure. The
        // caller then gets an empty signature, and its own check of the verification fails as
        // well.
        EXPECT_TRUE(signature.has_value()) << (signature ? "" : signature.error());
        return {signature.value_or(""), m_keys.public_key};
    }
    const std::string& other_public_key() const { return m_other_key; }

  private:
    std::string m_error;
    tavelmorn::testing::TempDir m_dir;
    // Null until the constructor has started a server.
    std::unique_ptr<tavelmorn::testing::LoopbackHttpServer> m_server;
    tavelmorn::testing::MinisignKeyPair m_keys;
    std::string m_other_key;
    linux_backend::LinuxUpdater m_updater;
};

// The default bound of 1000 bytes leaves ample room for the status cases, whose longest body has
// 19 bytes; only the test of the bound passes its own values.
HttpRequest request(const std::string& url, std::size_t max_body_bytes = 1000) {
    return HttpRequest{.url = url,
                       .accept = "application/json",
                       .total_timeout = 120s,
                       .read_timeout = 60s,
                       .max_body_bytes = max_body_bytes};
}

// GoogleTest builds a new fixture for each test and type, so routes, keys and scripted answers do
// not carry over from one test to the next. A fatal failure in SetUp keeps the test body from
// running.
template <typename Environment>
class UpdaterContract : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(env.setup_error(), "") << "the scene could not be set up"; }

    Environment env;
};

using Environments = ::testing::Types<Fake, Linux>;
// Each TYPED_TEST below runs once per listed type, so the five tests give ten runs.
TYPED_TEST_SUITE(UpdaterContract, Environments);

// A 404 or 500 has to arrive as a value with its status, not as an error: the caller judges the
// status, and the error side is left for requests that brought no usable answer.
TYPED_TEST(UpdaterContract, AnAnswerOfAnyStatusComesWithItsBody) {
    struct Case {
        int status;
        std::string body;
    };
    // The last two cases have no body: an empty one must come back as an empty vector, for a
    // success and for a failure status alike.
    const std::vector<Case> cases{
        {200, R"({"version":"0.3.0"})"}, {404, "not here"}, {500, "broken"}, {204, ""}, {503, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The status is part of the path, so each case has an address of its own. The members need
        // this-> because they belong to a base class that depends on the template parameter.
        const std::string url = this->env.serve("/status-" + std::to_string(c.status), c.status, c.body);
        auto answer = this->env.updater().get(request(url));
        // Fatal, because the next lines dereference the answer. The streamed error text is
        // evaluated only when the check fails, so error() is not called on a success.
        ASSERT_TRUE(answer.has_value()) << answer.error().text();
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, bytes_of(c.body));
    }
}

TYPED_TEST(UpdaterContract, AnEndpointThatNobodyServesGivesNoAnswerButAText) {
    auto answer = this->env.updater().get(request(this->env.unreachable_url()));
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().text(), "");
}

TYPED_TEST(UpdaterContract, ABodyPastTheBoundFailsTheRequest) {
    // One body of 1000 bytes is asked for twice to pin the edge: the limit is inclusive, so 1000
    // passes and 999, one byte short, fails the request instead of cutting the body.
    const std::string url = this->env.serve("/big", 200, std::string(1000, 'x'));
    auto fits = this->env.updater().get(request(url, 1000));
    ASSERT_TRUE(fits.has_value()) << fits.error().text();
    EXPECT_EQ(fits->body.size(), 1000U);

    auto too_large = this->env.updater().get(request(url, 999));
    ASSERT_FALSE(too_large.has_value());
    // The whole text is compared, so both transports must word this error alike and name the
    // address and the limit.
    EXPECT_EQ(too_large.error().text(), "the answer of " + url + " is larger than the limit of 999 bytes");
}

TYPED_TEST(UpdaterContract, ASignatureVerifiesOnlyForItsBytesAndItsKey) {
    Updater& updater = this->env.updater();
    const std::string installer = "#!/bin/sh\necho updated\n";
    const Signed made = this->env.sign(installer);
    const std::vector<std::uint8_t> bytes = bytes_of(installer);
    auto verified = updater.verify_signature(bytes, made.signature, made.public_key);
    EXPECT_TRUE(verified.has_value()) << verified.error().text();

    std::vector<std::uint8_t> tampered = bytes;
    // Flips the lowest bit of the last byte, turning the newline 0x0a into 0x0b. The length stays
    // the same, so only a check of the content can notice.
    tampered.back() ^= 1;
    auto changed = updater.verify_signature(tampered, made.signature, made.public_key);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().text(), "the signature does not match the installer");

    auto other_key = updater.verify_signature(bytes, made.signature, this->env.other_public_key());
    ASSERT_FALSE(other_key.has_value());
    // For a wrong key any text will do, while changed bytes must give the exact sentence above.
    EXPECT_NE(other_key.error().text(), "");
    EXPECT_FALSE(updater.verify_signature(bytes, "", made.public_key).has_value()) << "no signature at all";
}

TYPED_TEST(UpdaterContract, ThePlatformKeysNameThisPlatform) {
    const std::vector<std::string> keys = this->env.updater().platform_keys();
    // Without this check an empty list would pass, since the loop would have nothing to compare.
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) EXPECT_THAT(key, StartsWith("linux-"));
}

}  // namespace tavelmorn::contract
