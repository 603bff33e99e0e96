#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One request to the built CGI program, run the way a web server runs it.
struct CgiRequest {
    std::string query;
    std::string method = "GET";
    std::string body;  // posted form data (sent with the form content type)
    // Extra or replaced environment variables; an empty value removes the variable.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct CgiResponse {
    std::string out;
    std::string err;
    int exitStatus = -1;  // -1 when the process did not exit normally
    // Peak resident memory of the process that answered, in kilobytes; 0 for a resident
    // request (what ran was the bridge, not the program).
    long maxRssKb = 0;
};

// How a request reaches the program: a process started for it (CGI), or a FastCGI request to a
// resident process, sent by Debian's cgi-fcgi bridge. One resident process serves every request
// with the same VORNIK_* settings, since a process reads its settings once.
enum class CgiRoute { Process, Resident };

// The route of the test run: Resident when CTest names the program in VORNIK_RESIDENT_EXE,
// Process when it names it in VORNIK_EXE.
CgiRoute testRoute();

// Runs the program with a CGI environment built from `request` and the test's own VORNIK_*
// settings, by the test run's route or the one given.
CgiResponse runCgi(const CgiRequest& request);
CgiResponse runCgi(const CgiRequest& request, CgiRoute route);

// Runs the program as a command: the arguments, the test's own VORNIK_* settings with
// `environment` applied as a request's are, and no CGI variables; nothing on standard input.
CgiResponse runCommandLine(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& environment = {});

// The resident process that serves requests like `request`, started if need be; its pid.
int residentPid(const CgiRequest& request);

// Sends `request` to its resident process, reads `bytes` bytes of the answer and then goes away
// as a browser that is closed does (the bridge is killed, the connection drops). Returns what
// was read.
std::string abandonResidentRequest(const CgiRequest& request, size_t bytes);

// Sends `request` to its resident process through the bridge, runs `whileHeld` before the
// request's body goes out, then sends the body and collects the answer.
CgiResponse runResidentWithBodyHeld(const CgiRequest& request, const std::function<void()>& whileHeld);

// A connection to the resident process that serves requests like `request`, with nothing sent
// on it yet, as a web server's connection whose request is still on its way.
int connectToResident(const CgiRequest& request);

// Sends `request` as one FastCGI request on `connection` and returns the standard output of
// the answer, read until the request ends or the connection closes; closes the connection.
std::string sendFastCgiRequest(int connection, const CgiRequest& request);

// The pids of a process's child processes.
std::vector<int> childrenOf(int pid);

// A GET request for the query string.
CgiResponse getPage(const std::string& query);

// A form post of `body` to the query string.
CgiResponse postForm(const std::string& query, const std::string& body);

// A GET request for the query string with settings that point at a database that is not there.
CgiRequest unreachableDatabase(const std::string& query);

// What every response starts with: header, document type and the opening html tag.
std::string responseStart();

// Splits output into lines without their line feeds (a last line without one is kept).
std::vector<std::string> splitLines(const std::string& text);
