#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// How long a connect, and each wait for received data, may take before it gives up.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kReceiveTimeoutMs = 30000;

// The number of Socket objects alive: each counts itself from its construction to its destruction,
// so a count that stays up shows a socket never released.
int32_t liveSocketCount();

// Owns one IPv4 stream socket handle and closes it once, in close() or at the latest in the
// destructor. Failures throw plain text (a C string or a std::string), never std::exception.
class Socket {
public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void close();

protected:
    int handle = -1;  // -1 once closed
};

struct TlsSession;

// For a process that makes no TLS connection: OpenSSL, which the database client library starts
// in any case, starts without reading its configuration file or loading its error texts and
// leaves its clean-up to the process's end. Called before the first database connection; a TLS
// session started later in the same process would miss the configuration and the error texts.
void startOpenSslWithoutTls();

// A TCP connection to host (a name or a dotted IPv4 address, no port part) and port, connected
// when the constructor returns.
class SocketClient : public Socket {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Gives up connecting after connectTimeoutMs or at deadline, whichever comes first.
    SocketClient(const std::string& host, int32_t port, int connectTimeoutMs = kConnectTimeoutMs,
                 int receiveTimeoutMs = kReceiveTimeoutMs, Deadline deadline = Deadline::max());
    ~SocketClient() override;

    // Turns the connection into a TLS 1.2 or newer client session for serverName (sent by SNI
    // unless it is an IP address), whose certificate chain must verify against the system's trust
    // store (SSL_CERT_FILE and SSL_CERT_DIR included) and name serverName. Each wait of the
    // handshake gives up as a receive does. Throws the reason as a std::string when the handshake
    // fails; reads and sends go through the session afterwards.
    void startTls(const std::string& serverName);

    // After maxBytes received in all, or once the deadline has passed, the stream counts as
    // ended (or, at the deadline, timed out): a peer cannot make the reads last or grow forever.
    void limitReceiving(size_t maxBytes, Deadline deadline);

    // The next received line with its line feed (and any carriage return before it). "" when the
    // stream ended, dropping a partial last line, or failed; the partial line gathered so far
    // when the wait for more data timed out.
    std::string readLine();
    // Everything still to come, up to the end of the stream, a failure or a time-out.
    std::string readToEnd();
    // What has been received and not handed out yet, or else what the next receive brings; ""
    // once the stream ended, failed or timed out.
    std::string readSome();
    // Sends line followed by a carriage return and a line feed. Send failures are ignored: the
    // reads that follow see the broken connection.
    void sendLine(std::string line);

private:
    enum class Receive { Data, End, Failed, TimedOut };
    // Appends what one receive gives to buffer.
    Receive receiveMore();
    Receive receiveMoreFromTls();
    // One wait and receive of raw bytes from the socket into the session's input.
    Receive receiveForTls();
    // Sends what the session has written so far; false when the connection broke.
    bool sendFromTls();
    // False when the connection broke.
    bool sendBytes(const std::string& bytes);

    int receiveTimeoutMs;
    Deadline receiveDeadline = Deadline::max();
    size_t receiveLimit = static_cast<size_t>(-1);
    size_t receivedBytes = 0;
    std::string buffer;  // received, not yet handed out, from bufferStart on
    size_t bufferStart = 0;
    std::unique_ptr<TlsSession> tls;  // null for a plain connection
};
