/*
 * Checks how settings are put together from built-in defaults, a config file and environment
 * variables, each source overriding the one before, and what goes to stderr when a value is
 * refused. A typical test writes a temporary vornik.conf, clears the settings variables through
 * ScopedEnv, points VORNIK_CONFIG at the file and compares the result of readSettings() with a
 * table of cases. The clearing has to come before a test sets its own variables, since it would
 * wipe them otherwise. The process environment is shared by the whole test program, so changes to
 * it are undone when the ScopedEnv goes out of scope. Two tests walk settingRows() instead, to
 * hold the README and the field types to that table.
 */
#include "db/Settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // Saves the state found before each change, so a name set twice is saved twice: first with the
    // value from outside, then with the state this object gave it. The old value is copied into a
    // string because the pointer from getenv may no longer be valid after setenv. A null value
    // removes the variable, which is not the same as setting it to an empty string.
    void set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved.push_back({name, old != nullptr, old ? old : ""});
        if (value) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        // Undone newest first, so that the oldest entry for a name has the last word.
        // VORNIK_CONFIG is usually saved by the clearing and again by the test; going forwards
        // would end on the second entry and leave the variable unset, whatever it was before the
        // test.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->present) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
    }

private:
    struct Saved {
        std::string name;
        // Tells a variable that was unset from one set to the empty string, as both are saved with
        // an empty value.
        bool present;
        std::string value;
    };
    std::vector<Saved> saved;
};

// Works through the caller's ScopedEnv so that the variables stay cleared until the caller's scope
// ends. Without this, settings exported in the shell that runs the tests would override the files
// the tests write. VORNIK_CONFIG is cleared by name, just as the README test adds it beside the
// rows.
void clearSettingsEnvironment(ScopedEnv& env) {
    env.set("VORNIK_CONFIG", nullptr);
    for (const SettingRow& row : settingRows()) env.set(row.environmentName, nullptr);
}

// The cells of the rows of the README's settings table: `| a | b | c | d |` gives a, b, c, d.
std::vector<std::vector<std::string>> readmeSettingsTable() {
    // If the README cannot be opened, the loop does not run and the table comes back empty, which
    // the calling test checks for first.
    std::ifstream readme(VORNIK_README);
    std::vector<std::vector<std::string>> table;
    std::string line;
    bool inSection = false;
    while (std::getline(readme, line)) {
        // Each second-level heading decides afresh, so the next one ends the section. A "### "
        // heading does not match, as its third character is not a blank, and leaves the flag as it
        // is.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Settings";
        // Only rows whose first cell opens with a backquote are taken, which drops the table's
        // heading and its line of dashes.
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        // Starts behind the leading bar. Each further bar closes one cell, so text after the last
        // bar is not kept.
        size_t begin = 1;
        for (size_t bar = line.find('|', begin); bar != std::string::npos;
             bar = line.find('|', begin)) {
            std::string cell = line.substr(begin, bar - begin);
            // A cell of blanks becomes empty here: nothing is found, and erase removes up to the
            // end. In the next line the search then gives npos, and adding 1 wraps it to 0, which
            // is a valid position even in an empty string. The README test relies on this for the
            // empty key cell of VORNIK_CONFIG.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            begin = bar + 1;
        }
        table.push_back(cells);
    }
    return table;
}

}  // namespace

// Parses from a stream, so neither a file nor the environment takes part. The lines differ in
// their blanks: none around the equals sign, some before the key, some after the value or before a
// comment. Each must still give the bare value.
TEST(Settings, ConfigTextSetsKnownKeysAndSkipsComments) {
    Settings settings;
    std::istringstream config(
        "# private database\n"
        "host = /tmp/db/mysqld.sock\n"
        "database=search   # trailing comment\n"
        "  user =  reader \n"
        "\n"
        "password = s3cret\n"
        "import_directory = /srv/import\n");
    applyConfigText(settings, config);
    EXPECT_EQ("/tmp/db/mysqld.sock", settings.host);
    EXPECT_EQ("search", settings.database);
    EXPECT_EQ("reader", settings.user);
    EXPECT_EQ("s3cret", settings.password);
    // The text has no slash at the end; it is added when the value is stored, so that a file name
    // can be appended directly.
    EXPECT_EQ("/srv/import/", settings.importDirectory);
}

TEST(Settings, DefaultsWithoutFileOrEnvironment) {
    ScopedEnv env;
    clearSettingsEnvironment(env);
    // Names a path that is not expected to exist, so no file supplies a value and what remains are
    // the built-in defaults.
    env.set("VORNIK_CONFIG", "/nonexistent/vornik.conf");
    const Settings settings = readSettings();
    EXPECT_EQ("localhost", settings.host);
    EXPECT_EQ("vornik", settings.database);
    EXPECT_EQ("vornik", settings.user);
    EXPECT_EQ("", settings.password);
    EXPECT_EQ("/var/lib/vornik/import/", settings.importDirectory);
    EXPECT_EQ(10.0, settings.searchTimeLimit);
}

// Covers the ways two sources can meet: host and password stand only in the file, the import
// directory only in the environment, and user in both, where the environment wins.
TEST(Settings, EnvironmentOverridesFileAndDirectoryGetsSlash) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below. With a named stream still open, the text could still be
    // sitting in its buffer.
    std::ofstream(path) << "host = filehost\nuser = fileuser\npassword = filepass\n";
    chmod(path.c_str(), 0600);

    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    env.set("VORNIK_DB_USER", "envuser");
    env.set("VORNIK_IMPORT_DIR", "/data/import");
    const Settings settings = readSettings();
    EXPECT_EQ("filehost", settings.host);
    EXPECT_EQ("envuser", settings.user);
    EXPECT_EQ("filepass", settings.password);
    EXPECT_EQ("/data/import/", settings.importDirectory);
}

TEST(Settings, WorldReadablePasswordFileWarnsWithoutShowingPassword) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    std::ofstream(path) << "password = topsecret\n";
    // The mode is set explicitly because that of a new file depends on the umask: under 077 it
    // would be 0600 and no warning would be due.
    chmod(path.c_str(), 0644);

    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    // Each capture has to be ended by GetCapturedStderr() before the next begins, as googletest
    // allows only one at a time.
    testing::internal::CaptureStderr();
    readSettings();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, warnings.find("readable by other users")) << warnings;
    EXPECT_EQ(std::string::npos, warnings.find("topsecret"));

    // Reads the same file again with only its mode changed, so the silence expected now shows that
    // the mode alone caused the warning.
    chmod(path.c_str(), 0600);
    testing::internal::CaptureStderr();
    readSettings();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// A refused value leaves the setting as the earlier source had it: a bad file line keeps the
// default of 10, while a bad variable keeps the file's 3. Zero is accepted as a limit, whereas a
// negative number, a unit after the number, an empty value, "nan" and 1e300 are refused with a
// warning.
TEST(Settings, SearchTimeLimitFromFileAndEnvironment) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Case {
        std::string fileLine;  // empty: no line
        const char* environment;  // null: not set
        double limit;
        bool warned;
    };
    const Case cases[] = {
        {"", nullptr, 10.0, false},
        {"search_time_limit = 2.5", nullptr, 2.5, false},
        {"search_time_limit = 0", nullptr, 0.0, false},
        {"search_time_limit = 4", "0.25", 0.25, false},
        {"search_time_limit = -1", nullptr, 10.0, true},
        {"search_time_limit = 5s", nullptr, 10.0, true},
        {"search_time_limit =", nullptr, 10.0, true},
        {"search_time_limit = 3", "nan", 3.0, true},
        {"search_time_limit = 3", "1e300", 3.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLine + " / " + (c.environment ? c.environment : "unset"));
        // Opening the file truncates it, so each case sees only its own line; an empty fileLine
        // leaves a blank line, which must not cause a warning.
        std::ofstream(path) << c.fileLine << "\n";
        // Declared inside the loop so that one case's variables are restored before the next case
        // starts.
        ScopedEnv env;
        clearSettingsEnvironment(env);
        env.set("VORNIK_CONFIG", path.c_str());
        // A null here just leaves the variable unset, so cases with and without a variable share
        // this line.
        env.set("VORNIK_SEARCH_TIME_LIMIT", c.environment);
        testing::internal::CaptureStderr();
        const Settings settings = readSettings();
        const std::string warnings = testing::internal::GetCapturedStderr();
        // Exact comparison of doubles works here because the expected limits, such as 2.5 and
        // 0.25, have exact binary forms.
        EXPECT_EQ(c.limit, settings.searchTimeLimit);
        EXPECT_EQ(c.warned, warnings.find("not a number of seconds") != std::string::npos)
            << warnings;
    }
}

TEST(Settings, AccessAndCrawlLimitsFromFileAndEnvironment) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    std::ofstream(path) << "admin_from = 10.0.0.0/8, ::1\n"
                           "crawl_page_bytes = 65536\n"
                           "crawl_page_seconds = 0\n"      // not allowed: kept at 60
                           "crawl_max_pages = 12abc\n"    // not a number: kept at 10000
                           "max_body_bytes = 4096\n"
                           "crawl_parallel = 3\n"
                           "crawl_per_host = 257\n";     // over the 256 allowed: kept at 6
    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    testing::internal::CaptureStderr();
    // Not const, because the second half of the test reads into it again.
    Settings settings = readSettings();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ("10.0.0.0/8, ::1", settings.adminFrom);
    EXPECT_EQ(65536u, settings.crawlPageBytes);
    EXPECT_EQ(60, settings.crawlPageSeconds);
    EXPECT_EQ(10000u, settings.crawlMaxPages);
    EXPECT_EQ(4096u, settings.maxBodyBytes);
    EXPECT_NE(std::string::npos, warnings.find(path + ":3: crawl_page_seconds must be")) << warnings;
    EXPECT_NE(std::string::npos, warnings.find(path + ":4: crawl_max_pages must be")) << warnings;
    EXPECT_EQ(3u, settings.crawlParallel);
    EXPECT_EQ(6u, settings.crawlPerHost);
    EXPECT_NE(std::string::npos, warnings.find(path + ":7: crawl_per_host must be")) << warnings;

    // The second read puts variables on top of the same file. Where a variable is refused, the
    // file's value must survive rather than the default: crawlPageBytes stays at 65536, not 10 MB,
    // and maxBodyBytes at 4096, not 1 MB. The blanks in " 20 " are no reason to refuse it.
    env.set("VORNIK_ADMIN_FROM", "none");
    env.set("VORNIK_CRAWL_PAGE_SECONDS", "5");
    env.set("VORNIK_CRAWL_MAX_PAGES", " 20 ");
    env.set("VORNIK_CRAWL_PAGE_BYTES", "-1");
    env.set("VORNIK_MAX_BODY_BYTES", "2147483648");  // over the 1 GB the setting allows: kept
    env.set("VORNIK_CRAWL_PARALLEL", "1");
    env.set("VORNIK_CRAWL_PER_HOST", "2");
    testing::internal::CaptureStderr();
    settings = readSettings();
    const std::string envWarnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, envWarnings.find("VORNIK_CRAWL_PAGE_BYTES: crawl_page_bytes"));
    EXPECT_NE(std::string::npos, envWarnings.find("VORNIK_MAX_BODY_BYTES: max_body_bytes"));
    EXPECT_EQ(4096u, settings.maxBodyBytes);
    EXPECT_EQ("none", settings.adminFrom);
    EXPECT_EQ(65536u, settings.crawlPageBytes);
    EXPECT_EQ(5, settings.crawlPageSeconds);
    EXPECT_EQ(20u, settings.crawlMaxPages);
    EXPECT_EQ(1u, settings.crawlParallel);
    EXPECT_EQ(2u, settings.crawlPerHost);

    // The variables above are still set at this point, so this also shows that a
    // default-constructed Settings does not look at the environment: crawlParallel is 8 here
    // although VORNIK_CRAWL_PARALLEL is 1.
    const Settings defaults;
    EXPECT_EQ("127.0.0.0/8 ::1", defaults.adminFrom);
    EXPECT_EQ(10u * 1024 * 1024, defaults.crawlPageBytes);
    EXPECT_EQ(60, defaults.crawlPageSeconds);
    EXPECT_EQ(10000u, defaults.crawlMaxPages);
    EXPECT_EQ(8u, defaults.crawlParallel);
    EXPECT_EQ(6u, defaults.crawlPerHost);
    EXPECT_EQ(1024u * 1024, defaults.maxBodyBytes);
}

// Host, user and password for writing can each be given alone, and a piece not given is taken from
// the read side. With only write_user = writer, writes go to /db/replica.sock as writer with the
// password readpw.
TEST(Settings, WriteSideDefaultsToTheReadSettingsAndIsSetPieceByPiece) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Case {
        std::string fileLines;
        const char* environmentHost;  // VORNIK_DB_WRITE_HOST; null: not set
        std::string host, user, password;  // of settingsForWrites()
        // What hasWriteSettings() must return: true as soon as one piece is given for writing,
        // from the file or the environment.
        bool separate;
    };
    const std::string read = "host = /db/replica.sock\nuser = reader\npassword = readpw\n";
    const Case cases[] = {
        {read, nullptr, "/db/replica.sock", "reader", "readpw", false},
        {read + "write_host = /db/primary.sock\n", nullptr, "/db/primary.sock", "reader", "readpw",
         true},
        {read + "write_host = /db/primary.sock\nwrite_user = writer\nwrite_password = writepw\n",
         nullptr, "/db/primary.sock", "writer", "writepw", true},
        {read + "write_user = writer\n", nullptr, "/db/replica.sock", "writer", "readpw", true},
        {read + "write_host = /db/primary.sock\n", "10.0.0.5", "10.0.0.5", "reader", "readpw",
         true},
        {read, "10.0.0.5", "10.0.0.5", "reader", "readpw", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLines + " / " + (c.environmentHost ? c.environmentHost : "unset"));
        std::ofstream(path) << c.fileLines;
        chmod(path.c_str(), 0600);
        ScopedEnv env;
        clearSettingsEnvironment(env);
        env.set("VORNIK_CONFIG", path.c_str());
        env.set("VORNIK_DB_WRITE_HOST", c.environmentHost);
        const Settings settings = readSettings();
        // The read side is untouched.
        EXPECT_EQ("/db/replica.sock", settings.host);
        EXPECT_EQ("reader", settings.user);
        EXPECT_EQ("readpw", settings.password);
        const Settings written = settingsForWrites(settings);
        EXPECT_EQ(c.host, written.host);
        EXPECT_EQ(c.user, written.user);
        EXPECT_EQ(c.password, written.password);
        // The cases give no database of its own to the write side, so both sides must name the
        // same one.
        EXPECT_EQ(settings.database, written.database);
        EXPECT_EQ(c.separate, hasWriteSettings(settings));
    }

    // A write password alone in a file others may read is warned about as well.
    std::ofstream(path) << "write_password = topsecret\n";
    // The password in this file is overridden by VORNIK_DB_WRITE_PASSWORD below, yet the warning
    // is still due: it concerns what the file exposes, not which value ends up in use.
    chmod(path.c_str(), 0644);
    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    env.set("VORNIK_DB_WRITE_USER", "writer");
    env.set("VORNIK_DB_WRITE_PASSWORD", "fromenv");
    testing::internal::CaptureStderr();
    const Settings settings = readSettings();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, warnings.find("readable by other users")) << warnings;
    EXPECT_EQ(std::string::npos, warnings.find("topsecret"));
    EXPECT_EQ("writer", settingsForWrites(settings).user);
    EXPECT_EQ("fromenv", settingsForWrites(settings).password);
}

// Only the words yes and no count. A refused value leaves the switch as it was, so "manage_schema
// = false" leaves it on, its default.
TEST(Settings, SwitchesAreYesOrNo) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    // Ties a field to its key and its variable, so that one loop can test both switches through
    // the member pointer.
    struct Switch {
        bool Settings::*flag;
        const char* key;
        const char* variable;
    };
    const Switch manage = {&Settings::manageSchema, "manage_schema", "VORNIK_MANAGE_SCHEMA"};
    const Switch rank = {&Settings::rankIndex, "rank_index", "VORNIK_RANK_INDEX"};
    struct Case {
        // Refers to manage or rank above, which therefore have to outlive the table of cases.
        const Switch& what;
        std::string fileLine;
        const char* environment;  // the variable's value; null: not set
        bool on;
        bool warned;
    };
    // In the case with "no" in the file and "0" in the environment, the switch is off because of
    // the file; the "0" itself is refused and warned about.
    const Case cases[] = {
        {manage, "", nullptr, true, false},
        {manage, "manage_schema = no", nullptr, false, false},
        {manage, "manage_schema = yes", nullptr, true, false},
        {manage, "manage_schema = no", "yes", true, false},
        {manage, "", "no", false, false},
        {manage, "manage_schema = false", nullptr, true, true},
        {manage, "manage_schema = no", "0", false, true},
        {rank, "", nullptr, true, false},
        {rank, "rank_index = no", nullptr, false, false},
        {rank, "rank_index = yes", nullptr, true, false},
        {rank, "rank_index = yes", "no", false, false},
        {rank, "", "yes", true, false},
        {rank, "", "no", false, false},
        {rank, "rank_index = 1", nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLine + " / " + c.what.variable + "=" +
                     (c.environment ? c.environment : "unset"));
        std::ofstream(path) << c.fileLine << "\n";
        ScopedEnv env;
        clearSettingsEnvironment(env);
        env.set("VORNIK_CONFIG", path.c_str());
        env.set(c.what.variable, c.environment);
        testing::internal::CaptureStderr();
        const Settings settings = readSettings();
        const std::string warnings = testing::internal::GetCapturedStderr();
        // Member access binds tighter than the member-pointer operator, so this reads the field of
        // settings that c.what.flag points to.
        EXPECT_EQ(c.on, settings.*c.what.flag);
        const std::string warning = std::string(c.what.key) + " must be yes or no";
        EXPECT_EQ(c.warned, warnings.find(warning) != std::string::npos) << warnings;
    }
}

// The value is configured in lower case but stored as InnoDB or MyISAM, so the expected names
// differ in case from the input.
TEST(Settings, TableEngineIsInnodbOrMyisam) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Case {
        std::string fileLine;
        const char* environment;  // VORNIK_TABLE_ENGINE; null: not set
        std::string engine;
        bool warned;
    };
    // In the last case MyISAM comes from the file line, not from the start of the variable's
    // value: that value is refused as a whole. Aria in the file falls back to the default, InnoDB.
    const Case cases[] = {
        {"", nullptr, "InnoDB", false},
        {"table_engine = myisam", nullptr, "MyISAM", false},
        {"table_engine = innodb", nullptr, "InnoDB", false},
        {"table_engine = myisam", "innodb", "InnoDB", false},
        {"", "myisam", "MyISAM", false},
        {"table_engine = Aria", nullptr, "InnoDB", true},
        {"table_engine = myisam", "MyISAM; drop table pages", "MyISAM", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileLine + " / VORNIK_TABLE_ENGINE=" +
                     (c.environment ? c.environment : "unset"));
        std::ofstream(path) << c.fileLine << "\n";
        ScopedEnv env;
        clearSettingsEnvironment(env);
        env.set("VORNIK_CONFIG", path.c_str());
        env.set("VORNIK_TABLE_ENGINE", c.environment);
        testing::internal::CaptureStderr();
        const Settings settings = readSettings();
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.engine, settings.tableEngine);
        EXPECT_EQ(c.warned, warnings.find("table_engine must be innodb or myisam") !=
                                std::string::npos)
            << warnings;
    }
}

TEST(Settings, ReadmeTableListsEverySettingAndNoOther) {
    const auto readme = readmeSettingsTable();
    ASSERT_FALSE(readme.empty()) << "no settings table in " << VORNIK_README;
    std::set<std::pair<std::string, std::string>> listed;  // variable, key
    for (const auto& cells : readme) {
        // Ends the test on a short row, before the cells are indexed below.
        ASSERT_GE(cells.size(), 4u);
        listed.insert({cells[0], cells[1]});
        // Stays null when no key matches, as for VORNIK_CONFIG, whose key cell is empty; the
        // default is then not compared.
        const SettingRow* row = nullptr;
        for (const SettingRow& candidate : settingRows()) {
            if (cells[1] == "`" + std::string(candidate.key) + "`") row = &candidate;
        }
        // A default the README gives as one value is the table's default.
        const std::string& shown = cells[2];
        // True only for a cell that is one backquoted value. In `10` the second backquote is the
        // last character, so it is compared; in `a` or `b` the second one comes at index 2 of 10
        // characters, so the cell counts as prose and is skipped.
        if (row && shown.size() >= 2 && shown.front() == '`' && shown.back() == '`' &&
            shown.find('`', 1) == shown.size() - 1) {
            EXPECT_EQ(shown, "`" + std::string(row->defaultText) + "`") << row->key;
        }
    }
    // Comparing whole sets finds errors in both directions: a setting the README leaves out and a
    // README row without a setting.
    std::set<std::pair<std::string, std::string>> expected = {{"`VORNIK_CONFIG`", ""}};
    for (const SettingRow& row : settingRows()) {
        expected.insert({"`" + std::string(row.environmentName) + "`",
                         "`" + std::string(row.key) + "`"});
    }
    EXPECT_EQ(expected, listed);
}

TEST(Settings, EveryRowIsWellFormedAndItsDefaultReadsWithoutWarning) {
    // Capturing starts before the object is built, so that a default text the constructor could
    // not read would show up as a warning.
    testing::internal::CaptureStderr();
    const Settings defaults;
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    std::set<std::string> keys;
    std::set<std::string> variables;
    for (const SettingRow& row : settingRows()) {
        SCOPED_TRACE(row.key);
        // The second member is false if the key was already in the set, so this fails on a
        // duplicate.
        EXPECT_TRUE(keys.insert(row.key).second);
        EXPECT_TRUE(variables.insert(row.environmentName).second);
        EXPECT_EQ(0, std::string(row.environmentName).rfind("VORNIK_", 0));
        EXPECT_NE("", std::string(row.description));
        // Rows of kind Count must have a positive upper limit, such as the 256 of crawl_per_host,
        // and rows of other kinds must not.
        EXPECT_EQ(row.kind == SettingKind::Count, row.max > 0);
        // A row whose kind does not fit its field would set nothing.
        const bool wholeNumber = !std::holds_alternative<std::string Settings::*>(row.field) &&
                                 !std::holds_alternative<bool Settings::*>(row.field) &&
                                 !std::holds_alternative<double Settings::*>(row.field);
        // The integer fields are found by exclusion, so this holds for integer members of
        // different widths without naming their types. A new field type that is not a number has
        // to be excluded above as well.
        EXPECT_EQ(row.kind == SettingKind::Count, wholeNumber);
        EXPECT_EQ(row.kind == SettingKind::YesNo,
                  std::holds_alternative<bool Settings::*>(row.field));
        EXPECT_EQ(row.kind == SettingKind::Seconds,
                  std::holds_alternative<double Settings::*>(row.field));
    }
}

// Each kind of value says why it is ignored in its own words, naming the line or the variable.
TEST(Settings, RefusedValuesAreReportedWordForWord) {
    struct Case {
        std::string line;      // a config line, or "NAME=value" for a variable when isVariable
        bool isVariable;
        std::string message;  // after "vornik: " and the file's path
    };
    // clang-format off
    const Case cases[] = {
        {"manage_schema = maybe", false, ":1: manage_schema must be yes or no; the setting is ignored"},
        {"search_time_limit = soon", false, ":1: not a number of seconds: soon"},
        {"crawl_parallel = 0", false, ":1: crawl_parallel must be a whole number from 1 up; the setting is ignored"},
        {"crawl_parallel = 300", false, ":1: crawl_parallel must be a whole number from 1 up; the setting is ignored"},
        {"colour = blue", false, ":1: unknown setting colour"},
        {"just words", false, ":1: expected key = value"},
        {"VORNIK_RANK_INDEX= on", true, "VORNIK_RANK_INDEX: rank_index must be yes or no; the setting is ignored"},
        {"VORNIK_SEARCH_TIME_LIMIT=-2", true, "VORNIK_SEARCH_TIME_LIMIT: not a number of seconds: -2"},
        {"VORNIK_CRAWL_MAX_PAGES=1x", true, "VORNIK_CRAWL_MAX_PAGES: crawl_max_pages must be a whole number from 1 up; the setting is ignored"},
    };
    // clang-format on
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScopedEnv env;
        clearSettingsEnvironment(env);
        env.set("VORNIK_CONFIG", path.c_str());
        // A variable case still empties the file; otherwise the refused line of the case before
        // would add its own warning.
        std::ofstream(path) << (c.isVariable ? "" : c.line + "\n");
        if (c.isVariable) {
            // Splits at the first equals sign and keeps the rest as it stands, so the value of
            // VORNIK_RANK_INDEX is " on" with its blank.
            const size_t equals = c.line.find('=');
            env.set(c.line.substr(0, equals), c.line.substr(equals + 1).c_str());
        }
        testing::internal::CaptureStderr();
        const Settings settings = readSettings();
        const std::string expected =
            "vornik: " + (c.isVariable ? c.message : path + c.message) + "\n";
        // Compares all of stderr, so a second warning or any other output fails the case too.
        EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
        // For the lines that set crawl_parallel to 0 or 300, this shows that the refused number
        // was not stored either.
        EXPECT_EQ(Settings().crawlParallel, settings.crawlParallel);
    }
}

// Names, passwords and paths from the environment keep blanks at their ends; other values lose
// them.
TEST(Settings, EnvironmentTrimsOnlyValuesThatCannotHoldBlanks) {
    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", "/nonexistent/vornik.conf");
    env.set("VORNIK_DB_PASSWORD", " pass word ");
    // The leading blank is kept as part of the path, while the closing slash is still added.
    env.set("VORNIK_IMPORT_DIR", " /srv/import");
    env.set("VORNIK_ADMIN_FROM", " ::1 ");
    // A line break counts as a blank here, and so does the tab before the 3 below.
    env.set("VORNIK_MANAGE_SCHEMA", "no\n");
    env.set("VORNIK_CRAWL_PER_HOST", "\t3 ");
    const Settings settings = readSettings();
    EXPECT_EQ(" pass word ", settings.password);
    EXPECT_EQ(" /srv/import/", settings.importDirectory);
    EXPECT_EQ("::1", settings.adminFrom);
    EXPECT_FALSE(settings.manageSchema);
    EXPECT_EQ(3u, settings.crawlPerHost);
}
