#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CgiRun.h"
#include "tests/support/TempDir.h"

// One scripted answer of a ScriptedServer.
struct ScriptedAnswer {
    std::string bytes;        // sent once the request's empty line has arrived
    bool hangUp = true;       // close after sending; false keeps the connection open and silent
    bool reset = false;       // close with a reset (RST) instead of an orderly close
    bool answerAtOnce = false;  // send without waiting for the request
    // Sent after bytes again and again, repeatEveryMs apart, until the peer goes away or the
    // server stops: an endless or a dripping answer.
    std::string repeat = {};
    int repeatEveryMs = 0;
};

// A server on 127.0.0.1 in a thread of the test process, for answers a normal web server does not
// give. Connection n gets answers[n], the last answer repeating. Stops in its destructor.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<ScriptedAnswer> answers);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return listenPort; }
    // "127.0.0.1:port"
    std::string hostText() const;
    // The bytes received on each connection so far, in order of connection.
    std::vector<std::string> requests() const;
    size_t connectionCount() const;

private:
    void serve();
    void answer(int connection, const ScriptedAnswer& scripted);

    std::vector<ScriptedAnswer> answers;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    int listenPort = 0;
    std::vector<int> silentConnections;  // held open until the server stops
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::thread thread;
};

// lighttpd on 127.0.0.1 and a free port, serving a document root, with a config written to a
// temp dir. `redirects` are mod_redirect rules ("^/old\\.html$" => "/new.html"), in order. With a
// certificate (a file of certificate and key) it serves https only. extraConfig is appended to
// the config as it is.
// Stops the server (by its pid) in its destructor. Throws when lighttpd is missing or does not
// start.
class LighttpdSite {
public:
    LighttpdSite(const std::string& documentRoot,
                 const std::vector<std::pair<std::string, std::string>>& redirects = {},
                 const std::string& certificate = "", const std::string& extraConfig = "");
    ~LighttpdSite();
    LighttpdSite(const LighttpdSite&) = delete;
    LighttpdSite& operator=(const LighttpdSite&) = delete;

    int port() const { return listenPort; }
    // "127.0.0.1:port"
    std::string hostText() const;

private:
    TempDir state;
    int listenPort = 0;
    pid_t pid = -1;
};

// A proxy on 127.0.0.1 in front of a server on 127.0.0.1 (say a LighttpdSite): it holds each
// request for delayMs before passing it on, as a distant site answers, and serves each connection
// in a thread of its own. Stops in its destructor, after the connections under way.
class DelayingProxy {
public:
    DelayingProxy(int upstreamPort, int delayMs);
    ~DelayingProxy();
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    // "127.0.0.1:port"
    std::string hostText() const;
    // The request line of each request, in the order they arrived.
    std::vector<std::string> requestLines() const;
    // The most requests held at one time.
    int mostAtOnce() const;

private:
    void serve();
    void relay(int connection);

    int upstreamPort;
    int delayMs;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    int listenPort = 0;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    int underWay = 0;  // requests being held
    int most = 0;
    std::vector<std::thread> relays;
    std::thread thread;
};

// A port on 127.0.0.1 where nothing listens (taken from the system and released at once).
int unusedPort();

// The crawler fixtures: VORNIK_TEST_FIXTURES + "/crawler".
std::string crawlerFixtures();

// The Add/Update Page form's post data: urltopage, pages and the submit button, URL-encoded.
std::string addPageForm(const std::string& baseUrl, const std::string& pages);

// A post of body to "mode=addpage" with the import directory set.
CgiRequest addPagePost(const std::string& body, const std::string& importDirectory);
