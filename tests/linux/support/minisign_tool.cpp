/*
 * Makes key pairs and signatures by running the minisign command, and converts Base64 with
 * OpenSSL. Keys and signatures pass through files: minisign writes them, then the whole file is
 * read back and Base64-encoded as one string, its comment lines included. A key pair has to be
 * made before minisign_sign can use its secret key file.
 */
#include "minisign_tool.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "child_process.h"

namespace tavelmorn::testing {
namespace {

std::expected<void, std::string> run_minisign(const std::vector<std::string>& args) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> argv{"minisign"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ChildProcess::spawn(argv, SpawnOptions{.stdout_fd = null_fd});
    if (null_fd >= 0) ::close(null_fd);
    if (!child) return std::unexpected(child.error());
    auto code = child->wait_exit(std::chrono::seconds(60));
    // Any result other than exit code 0 is a failure, including an empty one.
    if (code != std::optional<int>(0)) return std::unexpected(std::string("minisign failed"));
    return {};
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes and a closing NUL: 5 bytes
    // need 4 * 2 + 1 = 9. Its return value, 8, leaves out the NUL, which the resize drops.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64_decode(std::string_view text) {
    std::string out(3 * (text.size() / 4) + 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Invalid text gives an empty string, the same as empty input does.
    if (n < 0) return {};
    // EVP_DecodeBlock counts the padding as bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // "YWJjZGU=" decodes to a count of 6; one padding sign makes it 5, the length of "abcde".
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

std::expected<MinisignKeyPair, std::string> make_minisign_key_pair(const std::filesystem::path& folder) {
    // -W makes a key without a password, so neither this run nor later signing stops at a prompt.
    MinisignKeyPair keys{folder / "minisign.pub", folder / "minisign.key", ""};
    if (auto made = run_minisign(
            {"-G", "-W", "-p", keys.public_key_file.string(), "-s", keys.secret_key_file.string()});
        !made)
        return std::unexpected(made.error());
    keys.public_key = base64_encode(read_whole(keys.public_key_file));
    return keys;
}

std::expected<std::string, std::string> minisign_sign(const MinisignKeyPair& keys,
                                                      const std::filesystem::path& file,
                                                      MinisignFormat format,
                                                      const std::string& trusted_comment) {
    // The signature stays beside the signed file: "a.bin" gets "a.bin.minisig".
    const std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> args{
        "-S", "-s",           keys.secret_key_file.string(), "-m", file.string(), "-x", signature.string(),
        "-t", trusted_comment};
    if (format == MinisignFormat::Legacy) args.push_back("-l");
    if (auto signed_ = run_minisign(args); !signed_) return std::unexpected(signed_.error());
    return base64_encode(read_whole(signature));
}

}  // namespace tavelmorn::testing
