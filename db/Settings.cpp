/*
 * Builds a Settings in three layers: the defaults of a table of rows, then the config file, then
 * environment variables. Each layer goes through applyRow, which converts a text by its row's kind
 * and writes the field the row points to, so an accepted value replaces the earlier layer's and a
 * refused one leaves it standing. The constructor lays down the defaults, readSettings adds the
 * other two layers, and processSettings keeps the result for the whole process.
 */
#include "db/Settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <type_traits>

#include "util/Text.h"

namespace {

const char kDefaultConfigPath[] = "/etc/vornik/vornik.conf";

using K = SettingKind;
// A row's cap must fit the type of its field, because applyRow casts the number without a further
// check: 1000000000 fits uint32_t and 86400 seconds fit int32_t.
const uint64_t kMaxPageBytes = uint64_t(1) << 40;
const uint64_t kMaxPageSeconds = 24 * 60 * 60;
const uint64_t kMaxCrawlPages = 1000000000;
const uint64_t kMaxBodyBytes = uint64_t(1) << 30;
const uint64_t kMaxParallel = 256;

// clang-format off
// Made on first use, so that a Settings made while other files' statics are set up finds it.
const std::vector<SettingRow>& rows() {
    // The default texts are parsed like any other value, so each must be one its row's kind
    // accepts; a refused one would leave the field at zero or false. The member pointer must suit
    // the kind too: a string for Text, List, Directory and Engine, a bool for YesNo, a double for
    // Seconds, an integer for Count.
    static const std::vector<SettingRow> kRows = {
        {"host", "VORNIK_DB_HOST", K::Text, 0, "localhost",
         &Settings::host, "database host, or a Unix socket path"},
        {"database", "VORNIK_DB_NAME", K::Text, 0, "vornik",
         &Settings::database, "database that holds the tables"},
        {"user", "VORNIK_DB_USER", K::Text, 0, "vornik",
         &Settings::user, "database user"},
        {"password", "VORNIK_DB_PASSWORD", K::Text, 0, "",
         &Settings::password, "database password"},
        {"write_host", "VORNIK_DB_WRITE_HOST", K::Text, 0, "",
         &Settings::writeHost, "database host of the modes that change the index"},
        {"write_user", "VORNIK_DB_WRITE_USER", K::Text, 0, "",
         &Settings::writeUser, "database user of the modes that change the index"},
        {"write_password", "VORNIK_DB_WRITE_PASSWORD", K::Text, 0, "",
         &Settings::writePassword, "password of the write user"},
        {"manage_schema", "VORNIK_MANAGE_SCHEMA", K::YesNo, 0, "yes",
         &Settings::manageSchema, "no: Clear Database empties the tables instead of making them anew"},
        {"rank_index", "VORNIK_RANK_INDEX", K::YesNo, 0, "yes",
         &Settings::rankIndex, "no: words made anew carry only the word index, not the rank one"},
        {"table_engine", "VORNIK_TABLE_ENGINE", K::Engine, 0, "innodb",
         &Settings::tableEngine, "the engine of the tables Clear Database makes"},
        {"import_directory", "VORNIK_IMPORT_DIR", K::Directory, 0, "/var/lib/vornik/import/",
         &Settings::importDirectory, "page files, list files and crawled copies"},
        {"search_time_limit", "VORNIK_SEARCH_TIME_LIMIT", K::Seconds, 0, "10",
         &Settings::searchTimeLimit, "seconds one search's statements may take; 0: no limit"},
        {"excerpts", "VORNIK_EXCERPTS", K::YesNo, 0, "no",
         &Settings::excerpts, "yes: pages keep their readable text and results show an excerpt"},
        {"phrase_positions", "VORNIK_PHRASE_POSITIONS", K::YesNo, 0, "no",
         &Settings::phrasePositions, "yes: tables made anew on InnoDB keep word places for phrases"},
        {"admin_from", "VORNIK_ADMIN_FROM", K::List, 0, "127.0.0.0/8 ::1",
         &Settings::adminFrom, "addresses and ranges that may change the index unauthenticated"},
        {"crawl_page_bytes", "VORNIK_CRAWL_PAGE_BYTES", K::Count, kMaxPageBytes, "10485760",
         &Settings::crawlPageBytes, "bytes after which a crawled page is cut"},
        {"crawl_page_seconds", "VORNIK_CRAWL_PAGE_SECONDS", K::Count, kMaxPageSeconds, "60",
         &Settings::crawlPageSeconds, "seconds one page's fetch may take"},
        {"crawl_max_pages", "VORNIK_CRAWL_MAX_PAGES", K::Count, kMaxCrawlPages, "10000",
         &Settings::crawlMaxPages, "the most pages one crawl fetches or one re-crawl visits"},
        {"crawl_parallel", "VORNIK_CRAWL_PARALLEL", K::Count, kMaxParallel, "8",
         &Settings::crawlParallel, "fetches a crawl or a re-crawl keeps in flight"},
        {"crawl_per_host", "VORNIK_CRAWL_PER_HOST", K::Count, kMaxParallel, "6",
         &Settings::crawlPerHost, "of those, the most to one host"},
        {"crawl_sitemaps", "VORNIK_CRAWL_SITEMAPS", K::YesNo, 0, "yes",
         &Settings::crawlSitemaps, "no: a crawl reads no sitemaps"},
        {"max_body_bytes", "VORNIK_MAX_BODY_BYTES", K::Count, kMaxBodyBytes, "1048576",
         &Settings::maxBodyBytes, "the longest posted body"},
    };
    return kRows;
}
// clang-format on

// A count of seconds, 0 or more; false when text is not one.
bool readSeconds(const std::string& text, double& seconds) {
    char* after = nullptr;
    // strtod stops at the first character it can't use, so "10s" leaves after at "s" and is
    // refused. Empty text leaves after at the terminator and needs its own test. Writing !(value
    // >= 0) refuses NaN along with negatives, and the upper bound refuses infinity.
    const double value = std::strtod(text.c_str(), &after);
    if (text.empty() || *after != '\0' || !(value >= 0) || value > 1e9) return false;
    seconds = value;
    return true;
}

// Sets the row's field from value; where (a file line or a variable) names the source in the
// message that says why a value is ignored.
void applyRow(Settings& settings, const SettingRow& row, std::string value,
              const std::string& where) {
    const std::string warning = "vornik: " + where + ": ";
    switch (row.kind) {
        case K::Text:
        case K::List:
            // std::get throws std::bad_variant_access when the row's field is not a string member,
            // so a mismatched row fails as soon as its default is applied.
            settings.*std::get<std::string Settings::*>(row.field) = value;
            return;
        // "/srv/pages" is stored as "/srv/pages/". Emptiness is tested first because back() is
        // undefined on an empty string.
        case K::Directory:
            // File names are appended to the directory directly, so it must end with the
            // separator.
            if (value.empty() || value.back() != '/') value += '/';
            settings.*std::get<std::string Settings::*>(row.field) = value;
            return;
        case K::YesNo:
            if (value == "yes" || value == "no") {
                settings.*std::get<bool Settings::*>(row.field) = value == "yes";
            } else {
                std::cerr << warning << row.key << " must be yes or no; the setting is ignored"
                          << std::endl;
            }
            return;
        case K::Seconds:
            // The field itself is handed over, and readSeconds assigns it only on success, so a
            // refused text keeps the number already there.
            if (!readSeconds(value, settings.*std::get<double Settings::*>(row.field))) {
                std::cerr << warning << "not a number of seconds: " << value << std::endl;
            }
            return;
        case K::Engine:
            // Mapped to a fixed name: the value never reaches a statement as typed.
            if (value == "innodb" || value == "myisam") {
                settings.*std::get<std::string Settings::*>(row.field) =
                    value == "innodb" ? "InnoDB" : "MyISAM";
            } else {
                std::cerr << warning << row.key
                          << " must be innodb or myisam; the setting is ignored" << std::endl;
            }
            return;
        case K::Count: {
            uint64_t number = 0;
            // For crawl_parallel, with a cap of 256, "8" and "256" are taken while "0" and "257"
            // are refused.
            if (readDecimal(value, row.max, number) == Decimal::Read && number >= 1) {
                // The lambda is compiled for each member type the variant can hold, and if
                // constexpr drops the assignment where the field is no integer, since a number
                // can't be cast to a string. A Count row pointing at a bool or double would
                // therefore compile but set nothing.
                std::visit(
                    [&](auto member) {
                        using Field = std::remove_reference_t<decltype(settings.*member)>;
                        if constexpr (std::is_integral_v<Field> && !std::is_same_v<Field, bool>) {
                            settings.*member = static_cast<Field>(number);
                        }
                    },
                    row.field);
            } else {
                std::cerr << warning << row.key
                          << " must be a whole number from 1 up; the setting is ignored"
                          << std::endl;
            }
            return;
        }
    }
}

// Compares the exact spelling, case included. The pointer stays valid because the table is never
// changed after it is built; null means an unknown key.
const SettingRow* rowFor(const std::string& key) {
    for (const SettingRow& row : rows()) {
        if (key == row.key) return &row;
    }
    return nullptr;
}

}  // namespace

// configPath has no row, so it stays empty until readSettings fills it.
Settings::Settings() {
    for (const SettingRow& row : rows()) applyRow(*this, row, row.defaultText, "default");
}

const std::vector<SettingRow>& settingRows() {
    return rows();
}

// Set settings.configPath first, since the messages quote it with the line number. When a key is
// repeated, the last accepted value wins.
void applyConfigText(Settings& settings, std::istream& config) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(config, line)) {
        ++lineNumber;
        // The cut comes before the split and knows no quoting, so "password = ab#cd" yields "ab".
        // An environment variable is not cut this way.
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trimmed(line);
        if (line.empty()) continue;
        const std::string where = settings.configPath + ":" + std::to_string(lineNumber);
        // Only the first "=" divides the line: "password = a=b" gives the key "password" and the
        // value "a=b".
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            std::cerr << "vornik: " << where << ": expected key = value" << std::endl;
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        if (const SettingRow* row = rowFor(key)) {
            applyRow(settings, *row, trimmed(line.substr(equals + 1)), where);
        } else {
            std::cerr << "vornik: " << where << ": unknown setting " << key << std::endl;
        }
    }
}

Settings readSettings() {
    Settings settings;
    const char* named = std::getenv("VORNIK_CONFIG");
    settings.configPath = named ? named : kDefaultConfigPath;

    std::ifstream config(settings.configPath);
    // A file that can't be opened is passed over without a message, leaving the defaults for the
    // environment to override.
    if (config) {
        applyConfigText(settings, config);
        struct stat info {};
        // Tested before the environment is applied, so a password that arrives by variable is not
        // blamed on the file.
        const bool holdsPassword = !settings.password.empty() || !settings.writePassword.empty();
        // Only the read bit for others counts: mode 644 brings the warning, 640 does not. If stat
        // fails, info is not looked at.
        if (holdsPassword && stat(settings.configPath.c_str(), &info) == 0 &&
            (info.st_mode & S_IROTH)) {
            std::cerr << "vornik: warning: " << settings.configPath
                      << " holds a password and is readable by other users (chmod 600 it)"
                      << std::endl;
        }
    }

    // Runs after the file so that a variable wins over it. An unset variable is skipped, but one
    // set to an empty text is still applied.
    for (const SettingRow& row : rows()) {
        const char* value = std::getenv(row.environmentName);
        if (!value) continue;
        // Names, passwords and paths are taken as given, blanks at the ends included.
        const bool asGiven = row.kind == K::Text || row.kind == K::Directory;
        applyRow(settings, row, asGiven ? value : trimmed(value), row.environmentName);
    }
    return settings;
}

// Each of the three falls back by itself: with only writeUser set, the copy keeps the read host
// and password. The argument is left unchanged.
Settings settingsForWrites(const Settings& settings) {
    Settings written = settings;
    if (!settings.writeHost.empty()) written.host = settings.writeHost;
    if (!settings.writeUser.empty()) written.user = settings.writeUser;
    if (!settings.writePassword.empty()) written.password = settings.writePassword;
    return written;
}

// Tests the same three fields that settingsForWrites replaces; keep the two in step.
bool hasWriteSettings(const Settings& settings) {
    return !settings.writeHost.empty() || !settings.writeUser.empty() ||
           !settings.writePassword.empty();
}

// A later change to the file or the environment is not seen, and the warnings of reading appear
// once.
const Settings& processSettings() {
    // One set for the whole process: the settings are read once, at start.
    static const Settings settings = readSettings();
    return settings;
}
