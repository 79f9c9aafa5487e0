/*
 * Runs a small HTTP/1.1 server with one accepting thread and one thread per connection. Each
 * connection reads a request head, records it, looks up the scripted answer for its path, sends it
 * and closes. The mutex guards the routes and the recorded requests, which tests use while
 * connections run; the port, TLS context and certificate are set before the accepting thread
 * starts and then only read. A pipe tells waiting threads to stop when the server is destroyed.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace tavelmorn::testing {

struct LoopbackHttpServer::Impl {
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::uint16_t port = 0;
    SSL_CTX* tls = nullptr;
    std::string certificate;
    std::thread acceptor;
    std::vector<std::thread> connections;
    mutable std::mutex mutex;
    std::map<std::string, LoopbackAnswer> routes;
    std::vector<LoopbackRequest> requests;

    // Stops the threads before releasing what they use. The acceptor is joined first because it
    // appends to `connections`; after that the list can no longer grow while it is walked.
    // Descriptors and the TLS context go last. This also cleans up after a start() that failed
    // halfway, hence the checks for values never set.
    ~Impl() {
        // The byte is never read out, so the pipe stays readable and one write wakes every thread
        // that polls it, now or later.
        if (stop_pipe[1] >= 0) {
            const char byte = 0;
            (void)!::write(stop_pipe[1], &byte, 1);
        }
        if (acceptor.joinable()) acceptor.join();
        for (std::thread& t : connections)
            if (t.joinable()) t.join();
        for (int fd : {listen_fd, stop_pipe[0], stop_pipe[1]})
            if (fd >= 0) ::close(fd);
        if (tls != nullptr) SSL_CTX_free(tls);
    }

    // Waits until the fd is readable; false when the server stops first.
    bool wait_readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        while (true) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            // The stop pipe is checked before the fd, so a client that keeps sending cannot hold
            // off the stop.
            if (n < 0 || (fds[1].revents & POLLIN) != 0) return false;
            // Any event counts, including a hang-up or error: the read or accept that follows then
            // reports it.
            if (fds[0].revents != 0) return true;
        }
    }

    void accept_loop() {
        while (wait_readable(listen_fd)) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Only this thread touches `connections` until the destructor has joined it, so no
            // lock is needed. Finished threads stay in the list until then.
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (tls != nullptr) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            // The client may refuse the certificate: then the connection ends here.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
        }
        auto receive = [&](char* buffer, int size) -> int {
            if (ssl != nullptr) {
                // Bytes that OpenSSL has already decrypted no longer show up in poll, so waiting
                // is right only when none are pending.
                if (SSL_pending(ssl) == 0 && !wait_readable(fd)) return -1;
                return SSL_read(ssl, buffer, size);
            }
            if (!wait_readable(fd)) return -1;
            return static_cast<int>(::recv(fd, buffer, static_cast<std::size_t>(size), 0));
        };
        auto send_all = [&](const std::string& data) {
            std::size_t sent = 0;
            while (sent < data.size()) {
                int n =
                    ssl != nullptr
                        ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                        : static_cast<int>(::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL));
                // A failed send ends the answer quietly, since a client may well hang up in the
                // middle; MSG_NOSIGNAL keeps a plain socket from raising SIGPIPE then.
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        };
        std::string head;
        char buffer[4096];
        // The head may arrive in several pieces, so reading goes on until the blank line. If the
        // connection ends earlier, what has arrived is still parsed and recorded.
        while (head.find("\r\n\r\n") == std::string::npos) {
            int n = receive(buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        LoopbackRequest request = parse(head);
        LoopbackAnswer answer{.status = 404, .reason = "Not Found"};
        {
            // The answer is copied under the lock and sent without it, so a stalled connection
            // does not block route() or requests(). Recording comes before sending: a client that
            // has its answer finds its request already in the list.
            std::lock_guard lock(mutex);
            requests.push_back(request);
            if (auto it = routes.find(request.path); it != routes.end()) answer = it->second;
        }
        if (!answer.silent) {
            std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
            // The length is that of the full body even when the answer stalls: with a body of 1000
            // bytes and stall_after 10, the client is promised 1000, gets 10 and keeps waiting.
            if (!answer.no_length) out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
            out += "Connection: close\r\n";
            for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
            out += "\r\n";
            out += answer.body.substr(0, answer.stall_after.value_or(answer.body.size()));
            send_all(out);
        }
        if (answer.silent || answer.stall_after) {
            // Hold the connection until the client gives up or the server stops.
            while (receive(buffer, sizeof buffer) > 0) {
            }
        }
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    // Splits the request line and headers without rejecting malformed input: missing parts stay
    // empty. For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters
    // from 4, "/a?x=1". The query stays in the path, so a route has to include it to match.
    static LoopbackRequest parse(const std::string& head) {
        LoopbackRequest request;
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        std::size_t space = first.find(' ');
        request.method = first.substr(0, space);
        if (space != std::string::npos)
            request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
        std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
        while (at < head.size()) {
            std::size_t end = head.find("\r\n", at);
            if (end == std::string::npos || end == at) break;
            const std::string line = head.substr(at, end - at);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                std::size_t value = line.find_first_not_of(' ', colon + 1);
                request.headers[name] = value == std::string::npos ? "" : line.substr(value);
            }
            at = end + 2;
        }
        return request;
    }
};

namespace {

// A P-256 key and a certificate for 127.0.0.1 signed by itself, valid for a day.
std::expected<std::pair<EVP_PKEY*, X509*>, std::string> self_signed() {
    // On success the caller owns both the key and the certificate and must free them.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) return std::unexpected(std::string("no EC key"));
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients check an IP address against the subject alternative name, and CA:TRUE lets the
    // certificate serve as its own trusted root.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext != nullptr) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    if (X509_sign(cert, key, EVP_sha256()) == 0) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return std::unexpected(std::string("cannot sign the certificate"));
    }
    return std::pair{key, cert};
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
LoopbackHttpServer::~LoopbackHttpServer() = default;

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(LoopbackTls tls) {
    auto impl = std::make_unique<Impl>();
    if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (impl->listen_fd < 0 ||
        ::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listen_fd, 16) != 0 ||
        ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(std::string("cannot listen on 127.0.0.1"));
    impl->port = ntohs(address.sin_port);
    if (tls == LoopbackTls::SelfSigned) {
        auto made = self_signed();
        if (!made) return std::unexpected(made.error());
        auto [key, cert] = *made;
        impl->tls = SSL_CTX_new(TLS_server_method());
        // The context takes its own references, so the key and certificate can be freed at the end
        // of this block.
        SSL_CTX_use_certificate(impl->tls, cert);
        SSL_CTX_use_PrivateKey(impl->tls, key);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        // The data belongs to the BIO, so it is copied before BIO_free.
        impl->certificate.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // The thread keeps a plain pointer: Impl stays at the same heap address when its unique_ptr
    // moves into the server.
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(impl)));
}

std::uint16_t LoopbackHttpServer::port() const {
    return m_impl->port;
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return std::string(m_impl->tls != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(m_impl->port) + path;
}

void LoopbackHttpServer::route(const std::string& path, LoopbackAnswer answer) {
    std::lock_guard lock(m_impl->mutex);
    // Replaces an earlier answer for the path; a connection that has already copied the old one
    // still sends that.
    m_impl->routes[path] = std::move(answer);
}

std::vector<LoopbackRequest> LoopbackHttpServer::requests() const {
    // Returns a copy, so the caller can read it while connections go on recording.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::string LoopbackHttpServer::certificate_pem() const {
    return m_impl->certificate;
}

}  // namespace tavelmorn::testing
