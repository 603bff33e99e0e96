/*
 * Runs local servers for crawler tests and builds the form posts that start a crawl. The scripted
 * server and the proxy each listen on a loopback port and accept in a thread of their own, which a
 * byte on a pipe stops. The scripted server answers one connection at a time, while the proxy
 * gives each its own relay thread, so several requests can be held together. What the threads
 * record is read under a mutex while they run. The lighttpd site is a child process, started from
 * a generated config and polled until it accepts connections.
 */
#include "tests/support/CrawlServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "tests/support/Fixtures.h"

namespace {

// Limits the wait for a whole request in both servers, and in the proxy also each single wait for
// more of the upstream's answer.
const int kRequestWaitMs = 5000;

// Binding to port 0 lets the system pick a free port, which getsockname then reads back into port.
// The caller owns the returned socket.
int listenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Bare line feeds count as well as CRLF. Only the empty line is looked for, so a body that arrives
// after it is not waited for.
bool requestComplete(const std::string& text) {
    return text.find("\r\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. A peer that has
// gone ends it quietly, and MSG_NOSIGNAL keeps that from raising SIGPIPE, which would by default
// kill the test process.
void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) return;
        sent += static_cast<size_t>(result);
    }
}

bool canConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ScriptedAnswer> scripted) : answers(std::move(scripted)) {
    // With at least one answer, answers.size() - 1 in serve cannot wrap below zero. The default
    // answer sends no bytes and closes.
    if (answers.empty()) answers.push_back(ScriptedAnswer());
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    listener = listenOnLoopback(listenPort);
    if (pipe2(stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread = std::thread([this] { serve(); });
}

// Nothing reads the stop byte, so the pipe stays readable and ends every later poll on it too. The
// descriptors are closed only after the join, because the thread uses them until then.
ScriptedServer::~ScriptedServer() {
    const char stop = 's';
    if (write(stopPipe[1], &stop, 1) != 1) std::abort();
    thread.join();
    for (int fd : silentConnections) close(fd);
    close(listener);
    close(stopPipe[0]);
    close(stopPipe[1]);
}

std::string ScriptedServer::hostText() const {
    return "127.0.0.1:" + std::to_string(listenPort);
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

// Counts accepted connections, including those that have sent nothing, since serve adds an empty
// entry before it reads.
size_t ScriptedServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

void ScriptedServer::serve() {
    for (size_t served = 0;; ++served) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The wait has no time limit, so only a connection, the stop byte or a signal ends it.
        // After a signal revents is still zero and the loop polls again.
        if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents) return;
        if (!waits[0].revents) continue;
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back();
        }
        // Runs in the accepting thread, so the next client waits in the listen queue until this
        // returns. With two answers, served values 0, 1 and 5 pick indexes 0, 1 and 1.
        answer(connection, answers[std::min(served, answers.size() - 1)]);
    }
}

// Reads the request unless told to answer at once, sends bytes, then the repeats, and at last
// closes, resets or parks the connection. A request that stays incomplete is still answered, once
// the deadline passes or the peer stops sending.
void ScriptedServer::answer(int connection, const ScriptedAnswer& scripted) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    while (!scripted.answerAtOnce && !requestComplete(request) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd waits[2] = {{connection, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The short wait lets the loop check the deadline again even when the peer sends nothing.
        if (poll(waits, 2, 100) <= 0) continue;
        if (waits[1].revents) break;
        char chunk[4096];
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
        std::lock_guard<std::mutex> lock(mutex);
        // The last entry belongs to this connection because serve handles one at a time. Storing
        // it after each read lets requests() show a request that is still incomplete.
        received.back() = request;
    }
    sendAll(connection, scripted.bytes);
    while (!scripted.repeat.empty()) {
        // Waiting for room to write together with the stop pipe lets the destructor end an endless
        // answer even when the peer has stopped reading. MSG_DONTWAIT below serves the same end: a
        // full send buffer gives EAGAIN rather than a blocked thread.
        pollfd waits[2] = {{connection, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(waits, 2, 1000) < 0 && errno != EINTR) break;
        if (waits[1].revents || (waits[0].revents & (POLLERR | POLLHUP))) break;
        if (!waits[0].revents) continue;
        if (send(connection, scripted.repeat.data(), scripted.repeat.size(),
                 MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN && errno != EINTR) {
            break;
        }
        if (scripted.repeatEveryMs > 0) {
            // Polling the stop pipe serves as the pause between repeats, so a stop cuts even a
            // long pause short.
            pollfd stop = {stopPipe[0], POLLIN, 0};
            if (poll(&stop, 1, scripted.repeatEveryMs) > 0) break;
        }
    }
    if (!scripted.hangUp) {
        // Only the server thread adds to this list, and the destructor closes its entries after
        // the join, so it needs no lock.
        silentConnections.push_back(connection);
        return;
    }
    if (scripted.reset) {
        // Lingering for zero seconds makes close drop unsent data and send a reset.
        const linger abort{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
        shutdown(connection, SHUT_WR);
    }
    close(connection);
}

DelayingProxy::DelayingProxy(int upstreamPort, int delayMs)
    : upstreamPort(upstreamPort), delayMs(delayMs) {
    listener = listenOnLoopback(listenPort);
    if (pipe2(stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread = std::thread([this] { serve(); });
}

DelayingProxy::~DelayingProxy() {
    const char stop = 's';
    if (write(stopPipe[1], &stop, 1) != 1) std::abort();
    thread.join();
    // The accepting thread has ended, so relays no longer grows. Relay threads do not watch the
    // stop pipe, so this waits until each has finished its delay and its exchange with the
    // upstream.
    for (std::thread& relayThread : relays) relayThread.join();
    close(listener);
    close(stopPipe[0]);
    close(stopPipe[1]);
}

std::string DelayingProxy::hostText() const {
    return "127.0.0.1:" + std::to_string(listenPort);
}

std::vector<std::string> DelayingProxy::requestLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

int DelayingProxy::mostAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex);
    return most;
}

void DelayingProxy::serve() {
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents) return;
        if (!waits[0].revents) continue;
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A thread for each connection lets held requests overlap, which mostAtOnce measures.
        relays.emplace_back([this, connection] { relay(connection); });
    }
}

// Collects one request, holds it for delayMs, then sends it upstream and copies the answer back as
// it arrives. One connection carries one request, and both sockets are closed at the end.
void DelayingProxy::relay(int connection) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    while (!requestComplete(request) && std::chrono::steady_clock::now() < deadline) {
        pollfd wait = {connection, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // "GET /a HTTP/1.0\r\nHost: x" is kept as "GET /a HTTP/1.0". Without a CRLF the whole text
        // is kept, and a connection that sent nothing adds an empty line.
        lines.push_back(request.substr(0, request.find("\r\n")));
        // If a second request arrives while the first is held, underWay goes from 1 to 2 and most
        // becomes 2. It stays 2 after both are released.
        most = std::max(most, ++underWay);
    }
    // Requests are counted while held: a client can only send its next one after the answer to
    // the last, so one that waits for each answer never has two held at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    {
        std::lock_guard<std::mutex> lock(mutex);
        --underWay;
    }
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(upstreamPort));
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        sendAll(upstream, request);
        char chunk[65536];
        for (;;) {
            pollfd wait = {upstream, POLLIN, 0};
            // The answer ends when the upstream closes. An upstream that keeps the connection open
            // ends it by staying silent for kRequestWaitMs.
            if (poll(&wait, 1, kRequestWaitMs) <= 0) break;
            const ssize_t got = recv(upstream, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            sendAll(connection, std::string(chunk, static_cast<size_t>(got)));
        }
    }
    close(upstream);
    shutdown(connection, SHUT_WR);
    close(connection);
}

LighttpdSite::LighttpdSite(const std::string& documentRoot,
                           const std::vector<std::pair<std::string, std::string>>& redirects,
                           const std::string& certificate, const std::string& extraConfig) {
    listenPort = unusedPort();
    const std::string config = state.path() + "/lighttpd.conf";
    {
        // The inner block closes the file, so the whole config is written before the child process
        // reads it.
        std::ofstream out(config);
        // The TLS module is named only when there is a certificate, so a plain site runs without
        // it being installed.
        out << "server.modules = (\"mod_redirect\"" << (certificate.empty() ? "" : ", \"mod_openssl\"")
            << ")\n";
        if (!certificate.empty()) {
            out << "ssl.engine = \"enable\"\n";
            out << "ssl.pemfile = \"" << certificate << "\"\n";
        }
        out << "server.bind = \"127.0.0.1\"\n";
        out << "server.port = " << listenPort << "\n";
        out << "server.document-root = \"" << documentRoot << "\"\n";
        out << "server.errorlog = \"" << state.path() << "/error.log\"\n";
        out << "index-file.names = (\"index.html\")\n";
        out << "mimetype.assign = (\".html\" => \"text/html\", \".htm\" => \"text/html\", "
               "\".txt\" => \"text/plain\", \"\" => \"application/octet-stream\")\n";
        if (!redirects.empty()) {
            out << "url.redirect = (";
            for (size_t i = 0; i < redirects.size(); ++i) {
                out << (i ? ", " : "") << "\"" << redirects[i].first << "\" => \""
                    << redirects[i].second << "\"";
            }
            out << ")\n";
        }
        out << extraConfig;
    }
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        // Input and normal output go to /dev/null, while stderr stays that of the test process.
        dup2(null, 0);
        dup2(null, 1);
        // -D keeps lighttpd in the foreground, so pid is the server itself and the later kill and
        // waitpid reach it.
        execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the parent sees the child end through waitpid.
        _exit(127);
    }
    // Up to 100 tries with 50 ms between them give the server about 5 seconds to start.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (canConnect(listenPort)) return;
        int status = 0;
        // An early exit, such as a missing program or a refused config, is reported at once
        // instead of after all the tries.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error(
                "lighttpd did not start (install it and its TLS module with "
                "scripts/install-deps.sh serve)");
        }
        usleep(50 * 1000);
    }
    // A constructor that throws gets no destructor call, so the child must be stopped and reaped
    // here.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
    throw std::runtime_error("lighttpd does not answer on port " + std::to_string(listenPort));
}

LighttpdSite::~LighttpdSite() {
    // kill with -1 would signal every process the user may signal, so an unset pid must not get
    // that far.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

std::string LighttpdSite::hostText() const {
    return "127.0.0.1:" + std::to_string(listenPort);
}

int unusedPort() {
    int port = 0;
    close(listenOnLoopback(port));
    return port;
}

std::string crawlerFixtures() {
    return fixturesDirectory() + "/crawler";
}

namespace {

// Leaves letters, digits and - . _ ~ as they are and writes each other byte as % and two hex
// digits. A space becomes %20, not +, and "/" (0x2F) becomes %2F. The unsigned char keeps c >> 4
// within 0 to 15 and is a valid argument for isalnum.
std::string formEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}  // namespace

std::string addPageForm(const std::string& baseUrl, const std::string& pages) {
    return "urltopage=" + formEncode(baseUrl) + "&pages=" + formEncode(pages) + "&search=Search";
}

// The body goes in unchanged, so it must already be encoded, as addPageForm returns it.
CgiRequest addPagePost(const std::string& body, const std::string& importDirectory) {
    CgiRequest request;
    request.query = "mode=addpage";
    request.method = "POST";
    request.body = body;
    request.environment = {{"VORNIK_IMPORT_DIR", importDirectory}};
    return request;
}
