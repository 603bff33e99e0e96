#pragma once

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
};

// Runs the program named by VORNIK_EXE with a CGI environment built from `request` and the
// test's own VORNIK_* settings.
CgiResponse runCgi(const CgiRequest& request);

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
