#pragma once

#include <cgicc/CgiInput.h>

// Answers one request read through `input`, writing the page to std::cout. An exception ends
// the page with its closing tag and the escaped message; it never leaves this function.
void answerRequest(cgicc::CgiInput& input);

// Serves the process's requests: a loop over FastCGI requests until the server stops the process
// when standard input is a FastCGI listening socket (as lighttpd's bin-path, spawn-fcgi and
// mod_fcgid start a program), one CGI request from the environment and standard input
// otherwise. Returns the process's exit status.
int serveRequests();
