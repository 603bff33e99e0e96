// A small HTTP load client for the resident set-up: N clients, each on one keep-alive connection
// to 127.0.0.1, send GET requests for the query strings of a file in turn until the run's time is
// up, and one line per answer goes to standard output:
//   <start ms> <duration ms> <status> <whole>
// start counted from the run's start; status 0 when the connection failed or closed before a
// whole answer (the client then connects again); whole 1 when the body ends with the closing
// html tag and holds the marker text. With --free-port it prints a free loopback port instead.
//
// Usage: http_load --port N --queries FILE [--clients N] [--seconds S] [--path P] [--marker T]
//        http_load --free-port

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// No answer takes longer than this: a client that gets none gives up, so the run ends.
const int kReceiveTimeoutSeconds = 120;

struct Options {
    int port = 0;
    std::string queriesFile;
    int clients = 4;
    double seconds = 5;
    std::string path = "/vornik.exe";
    std::string marker;
};

int connectTo(int port) {
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0) return -1;
    timeval timeout = {kReceiveTimeoutSeconds, 0};
    setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socketFd);
        return -1;
    }
    return socketFd;
}

// One keep-alive connection, closed with the object; bytes read are kept across answers.
class Reader {
public:
    explicit Reader(int socketFd) : socketFd(socketFd) {}
    ~Reader() { close(socketFd); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool sendAll(const std::string& request) {
        return send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size());
    }

    // A line without its CR LF; false at the connection's end.
    bool line(std::string& text) {
        for (;;) {
            const size_t end = buffer.find("\r\n");
            if (end != std::string::npos) {
                text = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return true;
            }
            if (!fill()) return false;
        }
    }

    bool bytes(size_t count, std::string& into) {
        while (buffer.size() < count) {
            if (!fill()) return false;
        }
        into.append(buffer, 0, count);
        buffer.erase(0, count);
        return true;
    }

    void rest(std::string& into) {
        while (fill()) {
        }
        into += buffer;
        buffer.clear();
    }

private:
    bool fill() {
        char chunk[16384];
        const ssize_t got = recv(socketFd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int socketFd;
    std::string buffer;
};

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Reads one answer; its status, or 0 when the connection ended first. `open` goes false when
// the connection cannot carry another request.
int readAnswer(Reader& reader, std::string& body, bool& open) {
    std::string line;
    if (!reader.line(line)) return 0;
    int status = 0;
    if (std::sscanf(line.c_str(), "HTTP/%*d.%*d %d", &status) != 1) return 0;
    long length = -1;
    bool chunked = false;
    while (reader.line(line) && !line.empty()) {
        if (startsWithNoCase(line, "content-length:")) length = std::atol(line.c_str() + 15);
        if (startsWithNoCase(line, "transfer-encoding:") && line.find("chunked") != std::string::npos) {
            chunked = true;
        }
        if (startsWithNoCase(line, "connection:") && line.find("close") != std::string::npos) {
            open = false;
        }
    }
    if (chunked) {
        for (;;) {
            if (!reader.line(line)) return 0;
            const long size = std::strtol(line.c_str(), nullptr, 16);
            if (size <= 0) break;
            if (!reader.bytes(static_cast<size_t>(size), body) || !reader.line(line)) return 0;
        }
        while (reader.line(line) && !line.empty()) {
        }
        return status;
    }
    if (length >= 0) return reader.bytes(static_cast<size_t>(length), body) ? status : 0;
    open = false;
    reader.rest(body);
    return status;
}

void runClient(const Options& options, const std::vector<std::string>& queries, int index,
               Clock::time_point start, std::mutex& outputLock) {
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options.seconds));
    size_t next = static_cast<size_t>(index) % queries.size();
    std::unique_ptr<Reader> reader;
    while (Clock::now() < end) {
        const Clock::time_point sent = Clock::now();
        if (!reader) {
            const int socketFd = connectTo(options.port);
            if (socketFd >= 0) reader = std::make_unique<Reader>(socketFd);
        }
        int status = 0;
        bool open = false;
        std::string body;
        if (reader) {
            const std::string request = "GET " + options.path + "?" + queries[next] +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            open = reader->sendAll(request);
            if (open) status = readAnswer(*reader, body, open);
        }
        const Clock::time_point received = Clock::now();
        const bool whole = status != 0 && body.size() >= 8 &&
                           body.compare(body.size() - 8, 8, "</html>\n") == 0 &&
                           body.find(options.marker) != std::string::npos;
        if (status == 0 || !open) reader.reset();
        // A refused connection is tried again a little later rather than in a tight loop.
        if (status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        next = (next + 1) % queries.size();
        using Ms = std::chrono::duration<double, std::milli>;
        std::lock_guard<std::mutex> guard(outputLock);
        std::printf("%.1f %.1f %d %d\n", Ms(sent - start).count(), Ms(received - sent).count(),
                    status, whole ? 1 : 0);
    }
}

int freePort() {
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socketFd < 0 || bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    close(socketFd);
    return 0;
}

int usage() {
    std::cerr << "usage: http_load --port N --queries FILE [--clients N] [--seconds S] [--path P]"
                 " [--marker TEXT] | --free-port"
              << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--free-port") return freePort();
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            options.port = std::atoi(value.c_str());
        } else if (arg == "--queries") {
            options.queriesFile = value;
        } else if (arg == "--clients") {
            options.clients = std::atoi(value.c_str());
        } else if (arg == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (arg == "--path") {
            options.path = value;
        } else if (arg == "--marker") {
            options.marker = value;
        } else {
            return usage();
        }
    }
    std::vector<std::string> queries;
    std::ifstream file(options.queriesFile);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') queries.push_back(line);
    }
    if (options.port <= 0 || queries.empty() || options.clients < 1 || options.clients > 256 ||
        !(options.seconds > 0 && options.seconds <= 3600)) {
        return usage();
    }
    std::mutex outputLock;
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < options.clients; ++i) {
        clients.emplace_back(runClient, std::cref(options), std::cref(queries), i, start,
                             std::ref(outputLock));
    }
    for (std::thread& client : clients) client.join();
    std::fflush(stdout);
    return 0;
}
