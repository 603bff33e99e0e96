#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/ChangeLock.h"

// Exit statuses of the command line.
enum CommandStatus : int {
    kCommandDone = 0,    // everything asked for was done
    kCommandFailed = 1,  // something was not done: a page, a statement, the database
    kCommandUsage = 2,   // arguments missing, extra or malformed: the index is not touched
    kCommandBusy = 3,    // another import, crawl, re-crawl or reset holds the change lock
};

// Whether the process was started as a command (arguments given) rather than by a web server.
// A CGI program gets arguments too when a GET query has no "=" (the ISINDEX form), so a
// process with GATEWAY_INTERFACE or REQUEST_METHOD in its environment is always a request.
bool startedAsCommand(int argc, char** argv);

// Runs the command in args (argv without the program name). Progress goes to standard output as
// plain text lines, problems to standard error. Returns the exit status.
int runCommand(const std::vector<std::string>& args);

// What `recrawl` is asked to visit.
struct RecrawlRequest {
    std::string host;              // "http://name[:port]" or "https://..."; "" for every host
    uint32_t pages = 0;            // the most stored pages visited
    int64_t olderThanSeconds = 0;  // only pages last fetched at least this long ago; 0: any
};

// The commands, each defined in the folder that owns the change, as the page writers are.
int runImportCommand(bool large);                             // indexer/ImportPage.cpp
int runCrawlCommand(const std::string& url, uint32_t pages);  // crawler/AddPage.cpp
int runRecrawlCommand(const RecrawlRequest& request);         // crawler/AddPage.cpp
int runResetCommand();                                        // front/ResetPage.cpp

// When the change lock could not be taken: one line on standard error and the status to exit
// with; kCommandDone when the command may go on.
int commandLockStatus(const ChangeLock& lock);
// One line on standard error, and kCommandFailed.
int commandFailed(const std::string& why);
