#include "front/Serve.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <limits>
#include <string>

#include <fcgiapp.h>
#include <fcgio.h>

#include "crawler/Socket.h"
#include "db/ChangeLock.h"
#include "db/ConnectionPool.h"
#include "db/Settings.h"
#include "front/BoundedInput.h"
#include "front/CgiApp.h"
#include "front/Dispatch.h"
#include "front/Html.h"

namespace {

// The body and the parameters of one FastCGI request, read the way cgicc reads a CGI request.
class FastCgiInput : public cgicc::CgiInput {
public:
    explicit FastCgiInput(FCGX_Request& request) : request(request) {}

    // Up to length bytes of the body; fewer when the server ends it early.
    size_t read(char* data, size_t length) override {
        size_t done = 0;
        while (done < length) {
            const size_t chunk = std::min<size_t>(length - done, std::numeric_limits<int>::max());
            const int got = FCGX_GetStr(data + done, static_cast<int>(chunk), request.in);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    }

    std::string getenv(const char* varName) override {
        const char* value = FCGX_GetParam(varName, request.envp);
        return value ? value : "";
    }

private:
    FCGX_Request& request;
};

// Points std::cout and std::cerr at a request's output and error streams, and back when it
// goes. Unbuffered, so that std::endl sends each line on to the server as the CGI run does.
class StreamRedirect {
public:
    explicit StreamRedirect(FCGX_Request& request)
        : out(request.out), err(request.err), savedOut(std::cout.rdbuf(&out)),
          savedErr(std::cerr.rdbuf(&err)) {}
    ~StreamRedirect() {
        std::cout.flush();
        std::cerr.flush();
        // rdbuf also clears the error state a client that went away leaves on the streams.
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
    }
    StreamRedirect(const StreamRedirect&) = delete;
    StreamRedirect& operator=(const StreamRedirect&) = delete;

private:
    fcgi_streambuf out;
    fcgi_streambuf err;
    std::streambuf* savedOut;
    std::streambuf* savedErr;
};

// Read end of a pipe whose write end only the change child holds, until its change is over:
// end of file there says so; -1 while no change child runs.
int changeRunning = -1;

// Whether this process's change child is still changing the index.
bool changeChildRuns() {
    if (changeRunning < 0) return false;
    pollfd done = {changeRunning, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&done, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return true;
    close(changeRunning);
    changeRunning = -1;
    return false;
}

// Whether the request selects a mode that changes the index.
bool changesIndex(cgicc::CgiInput& input) {
    return selectsChange(input.getenv("QUERY_STRING"));
}

void answerPage(FCGX_Request& request) {
    FastCgiInput input(request);
    StreamRedirect redirect(request);
    answerRequest(input);
}

// The change child: answers the one request on the connection it shares with the parent, over
// database connections of its own, and exits.
// A stopped parent leaves it to finish the change, as the parent itself, asked to stop, would
// finish the request it was answering before it ended.
[[noreturn]] void answerInChild(FCGX_Request& request, int done) {
    // The listening socket stays the parent's alone, so that a server waiting for the parent's
    // end sees it; /dev/null keeps the descriptor number from being reused.
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0 && request.listen_sock != nothing) {
        dup2(nothing, request.listen_sock);
        close(nothing);
    }
    forgetInheritedConnections();
    answerPage(request);
    // Before the request ends: a change sent as soon as this one's answer is complete finds
    // the parent free to hand it on.
    close(done);
    FCGX_Finish_r(&request);
    closePooledConnections();
    _exit(0);
}

// Hands a change on to a child process and gives up this process's copy of the request, so
// that the process goes back to answering searches at once. False when the request stays here:
// the process's change child still runs (a change is then refused as busy, the addpage form
// shown), or no child can be started (the change then runs in this process).
bool handOnChange(FCGX_Request& request) {
    if (changeChildRuns()) return false;
    int done[2];
    if (pipe(done) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGCHLD, SIG_DFL);
        close(done[0]);
        answerInChild(request, done[1]);
    }
    close(done[1]);
    if (child < 0) {
        close(done[0]);
        return false;
    }
    changeRunning = done[0];
    // Detached, FCGX_Free closes this process's descriptor of the connection without shutting
    // the connection down and without ending the request, which the child answers.
    FCGX_Detach(&request);
    FCGX_Free(&request, 1);
    return true;
}

int serveFastCgi() {
    // A client that goes away mid-answer fails the writes of its request only; the process
    // goes on to the next request instead of dying of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Change children are reaped by the kernel as they end, and their ends are no signal: a
    // handler would interrupt libfcgi's wait for a new connection's first bytes, which then
    // closes that connection unanswered. The pipe, not the signal, tells when a change is over.
    std::signal(SIGCHLD, SIG_IGN);
    if (FCGX_Init() != 0) {
        std::cerr << "vornik.exe: cannot start FastCGI" << std::endl;
        return 1;
    }
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    while (FCGX_Accept_r(&request) >= 0) {
        bool change = false;
        {
            FastCgiInput input(request);
            change = changesIndex(input);
        }
        if (change && handOnChange(request)) continue;
        ChangeLock::setChangeRunsElsewhere(change && changeChildRuns());
        answerPage(request);
        FCGX_Finish_r(&request);
    }
    FCGX_Free(&request, 1);
    return 0;
}

}  // namespace

void answerRequest(cgicc::CgiInput& input) {
    try {
        // Every body goes through the cap before cgicc, which would allocate whatever length
        // the request states.
        BoundedInput bounded(input, processSettings().maxBodyBytes);
        // Inner scope: the CgiApp writes its closing tag while an exception passes, before the
        // message below.
        const Answer answer = bounded.refusal().empty()
                                  ? answerFor(bounded.getenv("QUERY_STRING"))
                                  : Answer::Page;
        CgiApp app(bounded, answer);
        if (bounded.refusal().empty()) {
            app.dispatch();
        } else {
            app.writeRefusedRequest(bounded.refusal());
        }
    } catch (const std::exception& error) {
        std::cout << htmlEscape(error.what()) << std::flush;
    } catch (...) {
        std::cout << "unexpected error" << std::flush;
    }
}

int serveRequests() {
    if (!FCGX_IsCGI()) return serveFastCgi();
    cgicc::CgiInput input;  // the process's standard input and environment
    // Only a crawl opens TLS connections, and a process of its own answers each CGI request:
    // one that reads the index spares itself OpenSSL's configuration and error texts.
    if (!changesIndex(input)) startOpenSslWithoutTls();
    answerRequest(input);
    return 0;
}
