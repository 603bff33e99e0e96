/*
 * Builds the process's settings from three layers: the defaults of DbSettings, then a key = value
 * file, then environment variables, each overriding the one before. The connection keys are
 * assigned directly, while the rest go through applyOther, which serves both the file and the
 * environment so that both check values alike. A bad line or value is reported on standard error
 * and skipped, never thrown. dbSettings reads everything once and hands out the same object
 * afterwards; writeSettings derives the variant for changing the index.
 */
#include "db/DbSettings.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

const char kDefaultConfigPath[] = "/etc/vornik/vornik.conf";

// Strips blanks at both ends only: " a b " becomes "a b", and text of nothing but blanks becomes
// "".
std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// File names are appended to the directory directly, so it must end with the separator.
void endWithSlash(std::string& directory) {
    if (directory.empty() || directory.back() != '/') directory += '/';
}

// A variable that is set but empty still replaces the field; only an unset one leaves it alone.
// The value is taken as it is, without trimming.
void overrideFromEnvironment(std::string& field, const char* name) {
    if (const char* value = std::getenv(name)) field = value;
}

// A count of seconds, 0 or more; false when text is not one.
bool readSeconds(const std::string& text, double& seconds) {
    char* after = nullptr;
    const double value = std::strtod(text.c_str(), &after);
    // strtod leaves after at the first character it did not use, so "1.5s" fails at the s. Empty
    // text would pass that test and needs its own. Writing !(value >= 0) also turns away NaN, for
    // which every comparison is false, and the upper bound turns away infinity.
    if (text.empty() || *after != '\0' || !(value >= 0) || value > 1e9) return false;
    seconds = value;
    return true;
}

void setSeconds(double& field, const std::string& text, const std::string& where) {
    if (!readSeconds(text, field)) {
        std::cerr << "vornik: " << where << ": not a number of seconds: " << text << std::endl;
    }
}

// A whole number from 1 to max, in decimal digits only; false leaves value as it was.
template <typename Number>
bool readNumber(const std::string& text, uint64_t max, Number& value) {
    // Nineteen digits give at most 9999999999999999999, which fits in 64 bits, so the sum below
    // cannot wrap round before it is compared with max. Leading zeros count towards the nineteen.
    if (text.empty() || text.size() > 19) return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number < 1 || number > max) return false;
    // Nothing is lost in the cast as long as the caller's max fits the field's type.
    value = static_cast<Number>(number);
    return true;
}

const uint64_t kMaxPageBytes = uint64_t(1) << 40;
const uint64_t kMaxPageSeconds = 24 * 60 * 60;
const uint64_t kMaxCrawlPages = 1000000000;
const uint64_t kMaxBodyBytes = uint64_t(1) << 30;
// Bounds crawl_parallel and crawl_per_host separately; the two are not compared with each other.
const uint64_t kMaxParallel = 256;

// A yes-or-no setting; any other value is warned about and leaves flag as it was.
void readYesNo(const std::string& where, const std::string& key, const std::string& value,
               bool& flag) {
    if (value == "yes" || value == "no") {
        flag = value == "yes";
    } else {
        std::cerr << "vornik: " << where << ": " << key
                  << " must be yes or no; the setting is ignored" << std::endl;
    }
}

// Applies one of the settings that are not about the database connection; false for an
// unknown key. A bad number is reported (where says from which line or variable) and ignored.
bool applyOther(DbSettings& settings, const std::string& key, const std::string& value,
                const std::string& where) {
    // Stays true for the settings that report their own bad values, so that the message at the end
    // appears for whole numbers only.
    bool numberRead = true;
    if (key == "search_time_limit") {
        setSeconds(settings.searchTimeLimit, value, where);
    } else if (key == "admin_from") {
        settings.adminFrom = value;
    } else if (key == "crawl_page_bytes") {
        numberRead = readNumber(value, kMaxPageBytes, settings.crawlPageBytes);
    } else if (key == "crawl_page_seconds") {
        numberRead = readNumber(value, kMaxPageSeconds, settings.crawlPageSeconds);
    } else if (key == "crawl_max_pages") {
        numberRead = readNumber(value, kMaxCrawlPages, settings.crawlMaxPages);
    } else if (key == "crawl_parallel") {
        numberRead = readNumber(value, kMaxParallel, settings.crawlParallel);
    } else if (key == "crawl_per_host") {
        numberRead = readNumber(value, kMaxParallel, settings.crawlPerHost);
    } else if (key == "max_body_bytes") {
        numberRead = readNumber(value, kMaxBodyBytes, settings.maxBodyBytes);
    } else if (key == "manage_schema") {
        readYesNo(where, key, value, settings.manageSchema);
    } else if (key == "rank_index") {
        readYesNo(where, key, value, settings.rankIndex);
    } else if (key == "table_engine") {
        if (value == "innodb" || value == "myisam") {
            settings.tableEngine = value == "innodb" ? "InnoDB" : "MyISAM";
        } else {
            std::cerr << "vornik: " << where << ": " << key
                      << " must be innodb or myisam; the setting is ignored" << std::endl;
        }
    } else {
        return false;
    }
    if (!numberRead) {
        std::cerr << "vornik: " << where << ": " << key
                  << " must be a whole number from 1 up; the setting is ignored" << std::endl;
    }
    // True even after a bad value: the key was known, and false would make the caller report an
    // unknown setting as well.
    return true;
}

// Each key is looked up in capitals behind the prefix: crawl_parallel is read from
// VORNIK_CRAWL_PARALLEL. The list must match the keys of applyOther; one added only there could be
// set in the file but not in the environment.
void overrideOthersFromEnvironment(DbSettings& settings) {
    for (const char* key : {"search_time_limit", "admin_from", "crawl_page_bytes",
                            "crawl_page_seconds", "crawl_max_pages", "crawl_parallel",
                            "crawl_per_host", "max_body_bytes", "manage_schema", "rank_index",
                            "table_engine"}) {
        std::string name = "VORNIK_";
        for (const char* c = key; *c; ++c) name += static_cast<char>(std::toupper(*c));
        if (const char* value = std::getenv(name.c_str())) {
            // The variable's name serves as the place named in warnings.
            applyOther(settings, key, trim(value), name);
        }
    }
}

}  // namespace

void applyConfigText(DbSettings& settings, std::istream& config) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(config, line)) {
        ++lineNumber;
        const auto hash = line.find('#');
        // A # starts a comment anywhere in the line, even inside a value.
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            std::cerr << "vornik: " << settings.configPath << ":" << lineNumber
                      << ": expected key = value" << std::endl;
            continue;
        }
        // Split at the first equals sign, so a value may contain more of them: "password = a=b"
        // gives "a=b". When a key is repeated, the last valid line wins.
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "host") {
            settings.host = value;
        } else if (key == "database") {
            settings.database = value;
        } else if (key == "user") {
            settings.user = value;
        } else if (key == "password") {
            settings.password = value;
        } else if (key == "write_host") {
            settings.writeHost = value;
        } else if (key == "write_user") {
            settings.writeUser = value;
        } else if (key == "write_password") {
            settings.writePassword = value;
        } else if (key == "import_directory") {
            settings.importDirectory = value;
        } else if (!applyOther(settings, key, value,
                               settings.configPath + ":" + std::to_string(lineNumber))) {
            std::cerr << "vornik: " << settings.configPath << ":" << lineNumber
                      << ": unknown setting " << key << std::endl;
        }
    }
    endWithSlash(settings.importDirectory);
}

DbSettings readDbSettings() {
    DbSettings settings;
    const char* named = std::getenv("VORNIK_CONFIG");
    // Kept even if the file cannot be opened, since later messages name it. A named file that is
    // missing does not fall back to the default path.
    settings.configPath = named ? named : kDefaultConfigPath;

    std::ifstream config(settings.configPath);
    if (config) {
        applyConfigText(settings, config);
        struct stat info {};
        // Checked before the environment is applied, so only passwords from the file itself count.
        // Mode 0644 brings the warning, 0640 does not; reading goes on in both cases.
        const bool holdsPassword = !settings.password.empty() || !settings.writePassword.empty();
        if (holdsPassword && stat(settings.configPath.c_str(), &info) == 0 &&
            (info.st_mode & S_IROTH)) {
            std::cerr << "vornik: warning: " << settings.configPath
                      << " holds a password and is readable by other users (chmod 600 it)"
                      << std::endl;
        }
    }

    overrideFromEnvironment(settings.host, "VORNIK_DB_HOST");
    overrideFromEnvironment(settings.database, "VORNIK_DB_NAME");
    overrideFromEnvironment(settings.user, "VORNIK_DB_USER");
    overrideFromEnvironment(settings.password, "VORNIK_DB_PASSWORD");
    overrideFromEnvironment(settings.writeHost, "VORNIK_DB_WRITE_HOST");
    overrideFromEnvironment(settings.writeUser, "VORNIK_DB_WRITE_USER");
    overrideFromEnvironment(settings.writePassword, "VORNIK_DB_WRITE_PASSWORD");
    overrideFromEnvironment(settings.importDirectory, "VORNIK_IMPORT_DIR");
    overrideOthersFromEnvironment(settings);
    // Needed again: the environment may have replaced the directory, or no file was read.
    endWithSlash(settings.importDirectory);
    return settings;
}

// Each empty write setting falls back to its read counterpart: with only writeHost set, the same
// user and password are used on the other host.
DbSettings writeSettings(const DbSettings& settings) {
    DbSettings written = settings;
    if (!settings.writeHost.empty()) written.host = settings.writeHost;
    if (!settings.writeUser.empty()) written.user = settings.writeUser;
    if (!settings.writePassword.empty()) written.password = settings.writePassword;
    return written;
}

bool hasWriteSettings(const DbSettings& settings) {
    return !settings.writeHost.empty() || !settings.writeUser.empty() ||
           !settings.writePassword.empty();
}

// Read at the first call; later changes to the file or the environment are not seen by this
// process.
const DbSettings& dbSettings() {
    static const DbSettings settings = readDbSettings();
    return settings;
}
