// A proxy on 127.0.0.1 that holds each request for a while before passing it to a server on
// 127.0.0.1, as a distant site answers: what the crawl benchmark puts in front of lighttpd.
// Prints its port on the first line, serves each connection in a thread of its own and ends by
// itself after the given number of seconds. One request a connection: each answer ends with the
// connection.
//
// Usage: delay_proxy UPSTREAM_PORT DELAY_MS LIFETIME_SECONDS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "util/Text.h"

namespace {

void sendAll(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t result = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (result <= 0) return;
        sent += static_cast<size_t>(result);
    }
}

void relay(int client, int upstreamPort, int delayMs) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd wait = {client, POLLIN, 0};
        if (poll(&wait, 1, 10000) <= 0) break;
        char chunk[4096];
        const ssize_t got = recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
    }
    // One request a connection, so that each is held: a client that would keep the connection
    // open is told it closes, and opens the next one for its next request.
    const size_t headerEnd = request.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
        std::string header = request.substr(0, headerEnd + 2);
        std::string kept;
        for (size_t begin = 0; begin < header.size();) {
            size_t end = header.find("\r\n", begin);
            if (end == std::string::npos) end = header.size();
            const std::string line = header.substr(begin, end - begin);
            const std::string name = asciiLower(line.substr(0, line.find(':')));
            if (name != "connection" && name != "keep-alive") kept += line + "\r\n";
            begin = end + 2;
        }
        request = kept + "Connection: close\r\n\r\n" + request.substr(headerEnd + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(upstreamPort));
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        sendAll(upstream, request.data(), request.size());
        char chunk[65536];
        for (;;) {
            pollfd wait = {upstream, POLLIN, 0};
            if (poll(&wait, 1, 10000) <= 0) break;
            const ssize_t got = recv(upstream, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            sendAll(client, chunk, static_cast<size_t>(got));
        }
    }
    close(upstream);
    shutdown(client, SHUT_WR);
    close(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: delay_proxy UPSTREAM_PORT DELAY_MS LIFETIME_SECONDS" << std::endl;
        return 2;
    }
    const int upstreamPort = std::atoi(argv[1]);
    const int delayMs = std::atoi(argv[2]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::cerr << "delay_proxy: cannot listen on 127.0.0.1" << std::endl;
        return 1;
    }
    std::cout << ntohs(address.sin_port) << std::endl;
    while (std::chrono::steady_clock::now() < end) {
        pollfd wait = {listener, POLLIN, 0};
        if (poll(&wait, 1, 500) <= 0) continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread(relay, client, upstreamPort, delayMs).detach();
    }
    return 0;
}
