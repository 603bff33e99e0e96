#include "crawler/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

int32_t socketLibraryCount = 0;

const size_t kReceiveChunk = 64 * 1024;

void releaseSocketLibrary() {
    --socketLibraryCount;
}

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

}  // namespace

void startSocketLibrary() {
    ++socketLibraryCount;
}

int32_t socketLibraryUsers() {
    return socketLibraryCount;
}

Socket::Socket() {
    startSocketLibrary();
    handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        // The destructor does not run for a constructor that throws.
        releaseSocketLibrary();
        throw "INVALID_SOCKET";
    }
}

Socket::~Socket() {
    close();
    releaseSocketLibrary();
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
    const hostent* entry = ::gethostbyname(host.c_str());
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0]) {
        throw std::string(::hstrerror(h_errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&address.sin_addr, entry->h_addr_list[0], 4);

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

void SocketClient::limitReceiving(size_t maxBytes, Deadline deadline) {
    receiveLimit = maxBytes;
    receiveDeadline = deadline;
}

SocketClient::Receive SocketClient::receiveMore() {
    if (handle < 0) return Receive::Failed;
    if (receivedBytes >= receiveLimit) return Receive::End;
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

void SocketClient::sendLine(std::string line) {
    line += "\r\n";
    size_t sent = 0;
    while (handle >= 0 && sent < line.size()) {
        // MSG_NOSIGNAL: a peer that has gone away must not end the process with SIGPIPE.
        const ssize_t result = ::send(handle, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        sent += static_cast<size_t>(result);
    }
}
