#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

// Where the database and the import files are. One set per process, read once at start.
struct DbSettings {
    std::string host = "localhost";  // a value beginning with "/" is a Unix socket path
    std::string database = "vornik";
    std::string user = "vornik";
    std::string password;  // no built-in value: connecting fails while it is empty
    // The server, user and password of the modes that change the index (import, crawl, reset);
    // each one left empty is the read setting above.
    std::string writeHost;
    std::string writeUser;
    std::string writePassword;
    // False: the reset empties the tables an operator made instead of dropping and creating them.
    bool manageSchema = true;
    // Whether the tables made anew carry a second index on the words' rank columns, from which a
    // word's rows come ranked without a data-file read per row; false: the plain table.
    bool rankIndex = true;
    // The engine of the tables Clear Database makes: "InnoDB" (a run of pages is one
    // transaction) or "MyISAM".
    std::string tableEngine = "InnoDB";
    std::string importDirectory = "/var/lib/vornik/import/";  // always ends with "/"
    double searchTimeLimit = 10.0;  // seconds a search's statements may take; 0: no limit
    std::string configPath;  // the file the values were read from, for messages

    // Who may run the modes that change the index besides users the web server authenticated:
    // addresses and CIDR ranges (IPv4 and IPv6) separated by blanks or commas, or "none".
    std::string adminFrom = "127.0.0.0/8 ::1";
    // A crawled page's answer is cut after this many bytes, and its fetch, redirects included,
    // given up after this many seconds.
    size_t crawlPageBytes = 10 * 1024 * 1024;
    int32_t crawlPageSeconds = 60;
    // The most pages one crawl fetches, whatever the form asks for.
    uint32_t crawlMaxPages = 10000;
    // Fetches a crawl keeps in flight ahead of the page being indexed (1: one at a time), and
    // of those at most this many to one host.
    uint32_t crawlParallel = 8;
    uint32_t crawlPerHost = 6;
    // A posted body longer than this is refused unread.
    size_t maxBodyBytes = 1024 * 1024;
};

// Applies the `key = value` lines of a config file; `#` starts a comment. Unknown keys and
// numbers that are not whole numbers in range are reported on standard error and ignored.
void applyConfigText(DbSettings& settings, std::istream& config);

// Reads the config file named by VORNIK_CONFIG (default /etc/vornik/vornik.conf), then lets
// the VORNIK_DB_* (VORNIK_DB_WRITE_* included), VORNIK_IMPORT_DIR, VORNIK_MANAGE_SCHEMA,
// VORNIK_SEARCH_TIME_LIMIT, VORNIK_ADMIN_FROM, VORNIK_CRAWL_* and VORNIK_MAX_BODY_BYTES
// environment variables override it. A missing file is not an error; a file that others may
// read and that holds a password gets a warning.
DbSettings readDbSettings();

// The settings with the write host, user and password in place of the read ones, where set.
DbSettings writeSettings(const DbSettings& settings);

// True when a write host, user or password is set, so that changes connect elsewhere than reads.
bool hasWriteSettings(const DbSettings& settings);

// The process's settings, read on first use.
const DbSettings& dbSettings();
