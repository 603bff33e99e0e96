#pragma once

#include <istream>
#include <string>

// Where the database and the import files are. One set per process, read once at start.
struct DbSettings {
    std::string host = "localhost";  // a value beginning with "/" is a Unix socket path
    std::string database = "vornik";
    std::string user = "vornik";
    std::string password;  // no built-in value: connecting fails while it is empty
    std::string importDirectory = "/var/lib/vornik/import/";  // always ends with "/"
    double searchTimeLimit = 10.0;  // seconds a search's statements may take; 0: no limit
    std::string configPath;  // the file the values were read from, for messages
};

// Applies the `key = value` lines of a config file; `#` starts a comment. Unknown keys are
// reported on standard error and ignored.
void applyConfigText(DbSettings& settings, std::istream& config);

// Reads the config file named by VORNIK_CONFIG (default /etc/vornik/vornik.conf), then lets
// the VORNIK_DB_*, VORNIK_IMPORT_DIR and VORNIK_SEARCH_TIME_LIMIT environment variables
// override it. A number that is not one (or negative) is reported and keeps the value before. A missing file is
// not an error; a file that others may read and that holds a password gets a warning.
DbSettings readDbSettings();

// The process's settings, read on first use.
const DbSettings& dbSettings();
