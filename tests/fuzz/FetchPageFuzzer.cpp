// Answers the fetcher's requests with arbitrary bytes from a listener on 127.0.0.1 in a thread
// of this process, and checks what fetchPage makes of them.
//
// The harness keeps every connection on that listener: it defines gethostbyname and connect,
// which take the place of the C library's for the code linked into it, so that a redirect to
// another host or port found by the fuzzer neither waits on name resolution nor reaches
// another server.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "crawler/Fetcher.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const int kWaitMs = 1000;

// Whole-run state: one listener serves every input of the run.
std::mutex answerMutex;
std::string answerBytes;  // the current input, under answerMutex
int listenPort = 0;

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kWaitMs) > 0;
}

// Reads the request up to its empty line, sends the current input and closes in order, after
// the client has gone, so that no reset cuts the answer short.
void answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && readable(connection)) {
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        request.append(buffer, static_cast<size_t>(received));
    }
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        bytes = answerBytes;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result =
            ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) break;
        sent += static_cast<size_t>(result);
    }
    ::shutdown(connection, SHUT_WR);
    while (readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
}

void serve(int listener) {
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection >= 0) answer(connection);
    }
}

void startListener() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("FetchPageFuzzer: cannot listen on 127.0.0.1");
        std::exit(1);
    }
    listenPort = ntohs(address.sin_port);
    std::thread(serve, listener).detach();
}

bool isFetchedByte(char c) { return c >= ' ' && c <= '~' && !(c >= 'A' && c <= 'Z'); }

}  // namespace

// Every name is the loopback address.
extern "C" hostent* gethostbyname(const char*) {
    static in_addr loopback;
    static char* addresses[] = {reinterpret_cast<char*>(&loopback), nullptr};
    static char name[] = "localhost";
    static char* aliases[] = {nullptr};
    static hostent entry;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    entry.h_name = name;
    entry.h_aliases = aliases;
    entry.h_addrtype = AF_INET;
    entry.h_length = sizeof loopback;
    entry.h_addr_list = addresses;
    return &entry;
}

// Every IPv4 connection goes to the listener.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto realConnect = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    if (address == nullptr || address->sa_family != AF_INET || length < sizeof(sockaddr_in)) {
        return realConnect(fd, address, length);
    }
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.sin_port = htons(static_cast<uint16_t>(listenPort));
    return realConnect(fd, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startListener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        answerBytes = input;
    }
    FetchLimits timeouts;
    timeouts.connectMs = kWaitMs;
    timeouts.receiveMs = kWaitMs;
    const std::string body =
        fetchPage("127.0.0.1:" + std::to_string(listenPort) + "/x.html", timeouts);

    for (char c : body) {
        fuzzCheck(isFetchedByte(c), "the body holds only lower-cased printable bytes");
    }
    fuzzCheck(body.size() <= input.size(), "the body comes from one answer");
    fuzzCheck(body.empty() || input.compare(0, 5, "HTTP/") == 0,
              "only an HTTP answer gives a body");
    return 0;
}
