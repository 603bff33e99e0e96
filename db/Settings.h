#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <variant>
#include <vector>

// What the program is told from outside: where the database and the import files are, who may
// change the index, and the limits of crawls and requests. One set per process, read once at
// start. Each field is given its default and read by its row in settingRows().
struct Settings {
    Settings();  // every field at its row's default

    std::string host;  // a value beginning with "/" is a Unix socket path
    std::string database;
    std::string user;
    std::string password;  // no built-in value: connecting fails while it is empty
    // The server, user and password of the modes that change the index (import, crawl, reset);
    // each one left empty is the read setting above.
    std::string writeHost;
    std::string writeUser;
    std::string writePassword;
    // False: the reset empties the tables an operator made instead of dropping and creating them.
    bool manageSchema{};
    // Whether the tables made anew carry a second index on the words' rank columns, from which a
    // word's rows come ranked without a data-file read per row; false: the plain table.
    bool rankIndex{};
    // The engine of the tables Clear Database makes: "InnoDB" (a run of pages is one
    // transaction) or "MyISAM".
    std::string tableEngine;
    std::string importDirectory;  // always ends with "/"
    double searchTimeLimit{};     // seconds a search's statements may take; 0: no limit
    // Whether stored pages keep their readable text in `pagetexts` and results show an excerpt
    // of it; false: that table is neither read nor written.
    bool excerpts{};
    // Whether Clear Database makes, on InnoDB, the table of each word's places on each page,
    // from which phrases are answered without reading the pages' text.
    bool phrasePositions{};
    std::string configPath;       // the file the values were read from, for messages

    // Who may run the modes that change the index besides users the web server authenticated:
    // addresses and CIDR ranges (IPv4 and IPv6) separated by blanks or commas, or "none".
    std::string adminFrom;
    // A crawled page's answer is cut after this many bytes, and its fetch, redirects included,
    // given up after this many seconds.
    size_t crawlPageBytes{};
    int32_t crawlPageSeconds{};
    // The most pages one crawl fetches, whatever the form asks for.
    uint32_t crawlMaxPages{};
    // Fetches a crawl keeps in flight ahead of the page being indexed (1: one at a time), and
    // of those at most this many to one host.
    uint32_t crawlParallel{};
    uint32_t crawlPerHost{};
    // Whether a crawl queues the addresses of its first host's sitemaps after the start page.
    bool crawlSitemaps{};
    // A posted body longer than this is refused unread.
    size_t maxBodyBytes{};
};

// How a setting's text is read, and what is said when it cannot be.
enum class SettingKind {
    Text,       // taken as written (from the environment untrimmed)
    List,       // taken as written, trimmed
    Directory,  // taken as written, "/" added unless it ends with one
    YesNo,      // "yes" or "no"; anything else is warned about and ignored
    Seconds,    // a decimal number from 0 to 1e9; otherwise warned about and ignored
    Count,      // a whole number from 1 to the row's max; otherwise warned about and ignored
    Engine,     // "innodb" or "myisam", kept as the engine's own name; otherwise warned about
};

// One setting: its key in the config file, its environment variable, how it is read, its
// default (as it would be written in the file), the field it sets and what it is for. A new
// setting is a field of Settings and a row.
struct SettingRow {
    const char* key;
    const char* environmentName;
    SettingKind kind;
    uint64_t max;  // the largest Count; 0 for other kinds
    const char* defaultText;
    std::variant<std::string Settings::*, bool Settings::*, double Settings::*, size_t Settings::*,
                 int32_t Settings::*, uint32_t Settings::*>
        field;
    const char* description;
};

// Every setting, in the order the README's settings table lists them.
const std::vector<SettingRow>& settingRows();

// Applies the `key = value` lines of a config file; `#` starts a comment. Unknown keys and
// values their row refuses are reported on standard error and ignored.
void applyConfigText(Settings& settings, std::istream& config);

// Reads the config file named by VORNIK_CONFIG (default /etc/vornik/vornik.conf), then lets the
// environment variable of each row override it. A missing file is not an error; a file that
// others may read and that holds a password gets a warning.
Settings readSettings();

// The settings with the write host, user and password in place of the read ones, where set.
Settings settingsForWrites(const Settings& settings);

// True when a write host, user or password is set, so that changes connect elsewhere than reads.
bool hasWriteSettings(const Settings& settings);

// The process's settings, read on first use.
const Settings& processSettings();
