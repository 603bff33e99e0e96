#include "front/Serve.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <limits>
#include <string>

#include <fcgiapp.h>
#include <fcgio.h>

#include "db/Settings.h"
#include "front/BoundedInput.h"
#include "front/CgiApp.h"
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

int serveFastCgi() {
    // A client that goes away mid-answer fails the writes of its request only; the process
    // goes on to the next request instead of dying of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (FCGX_Init() != 0) {
        std::cerr << "vornik.exe: cannot start FastCGI" << std::endl;
        return 1;
    }
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    while (FCGX_Accept_r(&request) >= 0) {
        {
            FastCgiInput input(request);
            StreamRedirect redirect(request);
            answerRequest(input);
        }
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
    answerRequest(input);
    return 0;
}
