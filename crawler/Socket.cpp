#include "crawler/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// Atomic: a crawl's fetches run in several threads.
std::atomic<int32_t> liveSockets{0};

const size_t kReceiveChunk = 64 * 1024;

// Waits until fd is ready for `events`; 0 on a time-out, -1 on a failure.
int waitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

std::string errorText(int error) {
    return std::strerror(error);
}

// timeoutMs, shortened to what is left until deadline (never below 0).
int waitBefore(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point::max()) return timeoutMs;
    if (now >= deadline) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return left < timeoutMs ? static_cast<int>(left) + 1 : timeoutMs;
}

const size_t kTlsChunk = 16 * 1024;

using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The trust store's environment: the context is made again only when it changes.
std::string trustStoreSetting() {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* directory = std::getenv("SSL_CERT_DIR");
    return std::string(file ? file : "") + '\n' + (directory ? directory : "");
}

// The client context for every session of the process: loading the trust store costs more than
// a handshake. A session keeps its own reference, so replacing the context leaves it working.
SSL_CTX* clientContext() {
    static std::mutex guard;  // the process's fetches may run in several threads
    static TlsContext context(nullptr, SSL_CTX_free);
    static std::string madeFor;
    const std::lock_guard<std::mutex> lock(guard);
    const std::string setting = trustStoreSetting();
    if (context && setting == madeFor) return context.get();
    TlsContext made(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!made) throw std::string("TLS is not available");
    SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(made.get());
    context = std::move(made);
    madeFor = setting;
    return context.get();
}

bool isIpAddress(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

void startOpenSslWithoutTls() {
    // The first initialisation settles these for the process: the client library's own call,
    // which asks for the configuration and the texts, finds them done.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
                         OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
                     nullptr);
}

// One TLS client session over memory buffers: the socket's own waits, time-outs and sends (which
// must not raise SIGPIPE) carry its bytes.
struct TlsSession {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
    BIO* input = nullptr;   // owned by ssl
    BIO* output = nullptr;  // owned by ssl
};

int32_t liveSocketCount() {
    return liveSockets;
}

Socket::Socket() {
    handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) throw "INVALID_SOCKET";
    // Counted only once made: the destructor does not run for a constructor that throws.
    ++liveSockets;
}

Socket::~Socket() {
    close();
    --liveSockets;
}

void Socket::close() {
    if (handle < 0) return;
    ::close(handle);
    handle = -1;
}

SocketClient::SocketClient(const std::string& host, int32_t port, int connectTimeoutMs,
                           int receiveTimeoutMs, Deadline deadline)
    : receiveTimeoutMs(receiveTimeoutMs), receiveDeadline(deadline) {
    if (port < 1 || port > 65535) throw std::string("port out of range");
    // getaddrinfo, unlike gethostbyname, may run in several threads at once.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    if (lookup != 0 || !found) throw std::string(::gai_strerror(lookup));
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    address.sin_port = htons(static_cast<uint16_t>(port));

    // Non-blocking only while connecting, so that the connect can time out.
    const int flags = ::fcntl(handle, F_GETFL);
    ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) throw errorText(errno);
        const int ready = waitFor(handle, POLLOUT, waitBefore(connectTimeoutMs, deadline));
        if (ready == 0) throw errorText(ETIMEDOUT);
        if (ready < 0) throw errorText(errno);
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) throw errorText(error);
    }
    ::fcntl(handle, F_SETFL, flags);
}

SocketClient::~SocketClient() = default;

void SocketClient::startTls(const std::string& serverName) {
    tls = std::make_unique<TlsSession>();
    tls->ssl.reset(SSL_new(clientContext()));
    SSL* ssl = tls->ssl.get();
    if (!ssl) throw std::string("TLS is not available");
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> output(BIO_new(BIO_s_mem()), BIO_free);
    if (!input || !output) throw std::string("TLS is not available");
    // An empty buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(input.get(), -1);
    tls->input = input.release();
    tls->output = output.release();
    SSL_set_bio(ssl, tls->input, tls->output);  // ssl owns both buffers from here
    if (isIpAddress(serverName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, serverName.c_str());
        SSL_set1_host(ssl, serverName.c_str());
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        sendFromTls();
        if (result == 1) return;
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ) {
            const Receive received = receiveForTls();
            if (received == Receive::Data) continue;
            if (received == Receive::TimedOut) throw std::string("the TLS handshake timed out");
            throw std::string("the server ended the TLS handshake");
        }
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            throw std::string("certificate not accepted: ") +
                  X509_verify_cert_error_string(verified);
        }
        char text[256] = "unknown error";
        const unsigned long reason = ERR_get_error();
        if (reason != 0) ERR_error_string_n(reason, text, sizeof text);
        throw std::string("the TLS handshake failed: ") + text;
    }
}

SocketClient::Receive SocketClient::receiveForTls() {
    const int waitMs = waitBefore(receiveTimeoutMs, receiveDeadline);
    if (waitMs == 0) return Receive::TimedOut;
    const int ready = waitFor(handle, POLLIN, waitMs);
    if (ready == 0) return Receive::TimedOut;
    if (ready < 0) return Receive::Failed;
    char chunk[kTlsChunk];
    ssize_t received;
    do {
        received = ::recv(handle, chunk, sizeof chunk, 0);
    } while (received < 0 && errno == EINTR);
    if (received == 0) return Receive::End;
    if (received < 0) return errno == EAGAIN ? Receive::TimedOut : Receive::Failed;
    BIO_write(tls->input, chunk, static_cast<int>(received));
    return Receive::Data;
}

bool SocketClient::sendFromTls() {
    char chunk[kTlsChunk];
    while (BIO_ctrl_pending(tls->output) > 0) {
        const int taken = BIO_read(tls->output, chunk, sizeof chunk);
        if (taken <= 0) break;
        if (!sendBytes(std::string(chunk, static_cast<size_t>(taken)))) return false;
    }
    return true;
}

void SocketClient::limitReceiving(size_t maxBytes, Deadline deadline) {
    receiveLimit = maxBytes;
    receiveDeadline = deadline;
}

SocketClient::Receive SocketClient::receiveMore() {
    if (handle < 0) return Receive::Failed;
    if (receivedBytes >= receiveLimit) return Receive::End;
    if (tls) return receiveMoreFromTls();
    const int waitMs = waitBefore(receiveTimeoutMs, receiveDeadline);
    if (waitMs == 0) return Receive::TimedOut;
    const int ready = waitFor(handle, POLLIN, waitMs);
    if (ready == 0) return Receive::TimedOut;
    if (ready < 0) return Receive::Failed;
    if (bufferStart > 0) {
        buffer.erase(0, bufferStart);
        bufferStart = 0;
    }
    const size_t oldSize = buffer.size();
    const size_t chunk = std::min(kReceiveChunk, receiveLimit - receivedBytes);
    buffer.resize(oldSize + chunk);
    ssize_t received;
    do {
        received = ::recv(handle, &buffer[oldSize], chunk, 0);
    } while (received < 0 && errno == EINTR);
    buffer.resize(oldSize + (received > 0 ? static_cast<size_t>(received) : 0));
    if (received > 0) receivedBytes += static_cast<size_t>(received);
    if (received > 0) return Receive::Data;
    if (received == 0) return Receive::End;
    return errno == EAGAIN ? Receive::TimedOut : Receive::Failed;
}

SocketClient::Receive SocketClient::receiveMoreFromTls() {
    if (bufferStart > 0) {
        buffer.erase(0, bufferStart);
        bufferStart = 0;
    }
    const size_t oldSize = buffer.size();
    const size_t chunk = std::min(kReceiveChunk, receiveLimit - receivedBytes);
    for (;;) {
        buffer.resize(oldSize + chunk);
        ERR_clear_error();
        const int received = SSL_read(tls->ssl.get(), &buffer[oldSize], static_cast<int>(chunk));
        buffer.resize(oldSize + (received > 0 ? static_cast<size_t>(received) : 0));
        if (received > 0) {
            receivedBytes += static_cast<size_t>(received);
            return Receive::Data;
        }
        const int error = SSL_get_error(tls->ssl.get(), received);
        if (error == SSL_ERROR_ZERO_RETURN) return Receive::End;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return Receive::Failed;
        // Renegotiation and session tickets may have something to say first.
        if (!sendFromTls()) return Receive::Failed;
        if (error == SSL_ERROR_WANT_WRITE) continue;
        // Many servers close without TLS's own closing message: that ends the body all the same.
        const Receive raw = receiveForTls();
        if (raw != Receive::Data) return raw;
    }
}

std::string SocketClient::readLine() {
    size_t searchFrom = bufferStart;
    for (;;) {
        const size_t lineFeed = buffer.find('\n', searchFrom);
        if (lineFeed != std::string::npos) {
            std::string line = buffer.substr(bufferStart, lineFeed + 1 - bufferStart);
            bufferStart = lineFeed + 1;
            return line;
        }
        const size_t searched = buffer.size() - bufferStart;
        const Receive outcome = receiveMore();
        searchFrom = bufferStart + searched;
        if (outcome == Receive::Data) continue;
        std::string partial;
        if (outcome == Receive::TimedOut) partial = buffer.substr(bufferStart);
        buffer.clear();
        bufferStart = 0;
        return partial;
    }
}

std::string SocketClient::readToEnd() {
    while (receiveMore() == Receive::Data) {
    }
    std::string rest = buffer.substr(bufferStart);
    buffer.clear();
    bufferStart = 0;
    return rest;
}

std::string SocketClient::readSome() {
    if (bufferStart == buffer.size() && receiveMore() != Receive::Data) {
        buffer.clear();
        bufferStart = 0;
        return "";
    }
    std::string some = buffer.substr(bufferStart);
    buffer.clear();
    bufferStart = 0;
    return some;
}

void SocketClient::sendLine(std::string line) {
    line += "\r\n";
    if (!tls) {
        sendBytes(line);
        return;
    }
    ERR_clear_error();
    // The session writes into memory, which always takes everything.
    if (SSL_write(tls->ssl.get(), line.data(), static_cast<int>(line.size())) > 0) sendFromTls();
}

bool SocketClient::sendBytes(const std::string& bytes) {
    size_t sent = 0;
    while (handle >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone away must not end the process with SIGPIPE.
        const ssize_t result =
            ::send(handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return false;
        sent += static_cast<size_t>(result);
    }
    return handle >= 0;
}
