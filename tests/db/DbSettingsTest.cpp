/*
 * Tests how database settings are put together: built-in defaults, then the config file, then
 * environment variables, with the later source winning. A value that does not pass its check is
 * reported on stderr and leaves in place what the earlier source gave. Most tests write a
 * vornik.conf into a temporary directory, clear the environment through ScopedEnv, point
 * VORNIK_CONFIG at the file and call readDbSettings. The clearing has to come first, since it
 * unsets VORNIK_CONFIG as well. Both the environment and the captured stderr belong to the whole
 * process, so each must be handed back before the next use.
 */
#include "db/DbSettings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // A null value clears the variable. The old value is copied before the change, because the
    // pointer from getenv may no longer be valid after setenv or unsetenv.
    void set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved.push_back({name, old != nullptr, old ? old : ""});
        if (value) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // Goes backwards because a name can be saved twice. VORNIK_CONFIG is first saved with its
    // original value when it is cleared, then as absent when a test sets it; undoing in reverse
    // ends with the original, while going forwards would leave it unset.
    ~ScopedEnv() {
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
        // Tells a variable that was unset from one that was set to an empty string, which value
        // alone cannot.
        bool present;
        std::string value;
    };
    // One entry per call of set, in call order.
    std::vector<Saved> saved;
};

// A variable missing from this list would keep the value of the shell that runs the tests and
// could change their results. The caller's env does the saving, so the values come back when that
// object goes out of scope.
void clearSettingsEnvironment(ScopedEnv& env) {
    for (const char* name : {"VORNIK_CONFIG", "VORNIK_DB_HOST", "VORNIK_DB_NAME", "VORNIK_DB_USER",
                             "VORNIK_DB_PASSWORD", "VORNIK_IMPORT_DIR", "VORNIK_ADMIN_FROM",
                             "VORNIK_CRAWL_PAGE_BYTES", "VORNIK_CRAWL_PAGE_SECONDS",
                             "VORNIK_CRAWL_MAX_PAGES", "VORNIK_SEARCH_TIME_LIMIT",
                             "VORNIK_MAX_BODY_BYTES", "VORNIK_CRAWL_PARALLEL",
                             "VORNIK_CRAWL_PER_HOST", "VORNIK_DB_WRITE_HOST",
                             "VORNIK_DB_WRITE_USER", "VORNIK_DB_WRITE_PASSWORD",
                             "VORNIK_MANAGE_SCHEMA", "VORNIK_RANK_INDEX", "VORNIK_TABLE_ENGINE"}) {
        env.set(name, nullptr);
    }
}

}  // namespace

TEST(DbSettings, ConfigTextSetsKnownKeysAndSkipsComments) {
    DbSettings settings;
    // Blanks around keys and values are dropped, a # after a value starts a comment, and the
    // import directory gains its closing slash even when the text is applied without
    // readDbSettings.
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
    EXPECT_EQ("/srv/import/", settings.importDirectory);
}

TEST(DbSettings, DefaultsWithoutFileOrEnvironment) {
    ScopedEnv env;
    clearSettingsEnvironment(env);
    // A config file that does not exist is no error: the defaults below stay as they are.
    env.set("VORNIK_CONFIG", "/nonexistent/vornik.conf");
    const DbSettings settings = readDbSettings();
    EXPECT_EQ("localhost", settings.host);
    EXPECT_EQ("vornik", settings.database);
    EXPECT_EQ("vornik", settings.user);
    EXPECT_EQ("", settings.password);
    EXPECT_EQ("/var/lib/vornik/import/", settings.importDirectory);
    EXPECT_EQ(10.0, settings.searchTimeLimit);
}

TEST(DbSettings, EnvironmentOverridesFileAndDirectoryGetsSlash) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    std::ofstream(path) << "host = filehost\nuser = fileuser\npassword = filepass\n";
    chmod(path.c_str(), 0600);

    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    env.set("VORNIK_DB_USER", "envuser");
    env.set("VORNIK_IMPORT_DIR", "/data/import");
    // The host is in the file alone, the user in both places with the environment winning, and the
    // password in the file alone, so settings are merged one by one.
    const DbSettings settings = readDbSettings();
    EXPECT_EQ("filehost", settings.host);
    EXPECT_EQ("envuser", settings.user);
    EXPECT_EQ("filepass", settings.password);
    EXPECT_EQ("/data/import/", settings.importDirectory);
}

TEST(DbSettings, WorldReadablePasswordFileWarnsWithoutShowingPassword) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    std::ofstream(path) << "password = topsecret\n";
    // Mode 0644 lets other users read the file. Setting it explicitly makes the test independent
    // of the umask.
    chmod(path.c_str(), 0644);

    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    testing::internal::CaptureStderr();
    readDbSettings();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, warnings.find("readable by other users")) << warnings;
    // The warning must not repeat the secret it is about, since stderr may end up in a log.
    EXPECT_EQ(std::string::npos, warnings.find("topsecret"));

    // The same content with mode 0600 must print nothing at all, which shows that the permissions
    // caused the warning.
    chmod(path.c_str(), 0600);
    testing::internal::CaptureStderr();
    readDbSettings();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(DbSettings, SearchTimeLimitFromFileAndEnvironment) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Case {
        std::string fileLine;  // empty: no line
        const char* environment;  // null: not set
        double limit;
        bool warned;
    };
    // Zero is a legal limit, while a negative number, trailing text, an empty value, nan and 1e300
    // are not. What a refused value falls back to depends on its source: -1 in the file gives the
    // default 10, but nan in the environment gives the 3 from the file.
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
        // Opening the file truncates it, so nothing is left of the previous case's line.
        std::ofstream(path) << c.fileLine << "\n";
        ScopedEnv env;
        clearSettingsEnvironment(env);
        env.set("VORNIK_CONFIG", path.c_str());
        // A null environment value clears the variable here, which matches its meaning in the
        // table.
        env.set("VORNIK_SEARCH_TIME_LIMIT", c.environment);
        testing::internal::CaptureStderr();
        const DbSettings settings = readDbSettings();
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.limit, settings.searchTimeLimit);
        // Looks for the message text and not for an empty stderr, so other warnings would not
        // disturb the result.
        EXPECT_EQ(c.warned, warnings.find("not a number of seconds") != std::string::npos)
            << warnings;
    }
}

TEST(DbSettings, AccessAndCrawlLimitsFromFileAndEnvironment) {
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
    DbSettings settings = readDbSettings();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ("10.0.0.0/8, ::1", settings.adminFrom);
    EXPECT_EQ(65536u, settings.crawlPageBytes);
    // Zero is refused here, unlike for search_time_limit, and the default remains.
    EXPECT_EQ(60, settings.crawlPageSeconds);
    EXPECT_EQ(10000u, settings.crawlMaxPages);
    EXPECT_EQ(4096u, settings.maxBodyBytes);
    EXPECT_NE(std::string::npos, warnings.find(path + ":3: crawl_page_seconds must be")) << warnings;
    EXPECT_NE(std::string::npos, warnings.find(path + ":4: crawl_max_pages must be")) << warnings;
    EXPECT_EQ(3u, settings.crawlParallel);
    EXPECT_EQ(6u, settings.crawlPerHost);
    EXPECT_NE(std::string::npos, warnings.find(path + ":7: crawl_per_host must be")) << warnings;

    // The file is not rewritten, so the second read applies it again, refused lines included,
    // before the environment. Valid variables replace file values and defaults alike:
    // crawl_page_seconds goes from 60 to 5.
    env.set("VORNIK_ADMIN_FROM", "none");
    env.set("VORNIK_CRAWL_PAGE_SECONDS", "5");
    env.set("VORNIK_CRAWL_MAX_PAGES", " 20 ");
    // A minus sign must be refused and not wrap round to a huge unsigned number; the 65536 from
    // the file stays.
    env.set("VORNIK_CRAWL_PAGE_BYTES", "-1");
    env.set("VORNIK_MAX_BODY_BYTES", "2147483648");  // over the 1 GB the setting allows: kept
    env.set("VORNIK_CRAWL_PARALLEL", "1");
    env.set("VORNIK_CRAWL_PER_HOST", "2");
    testing::internal::CaptureStderr();
    settings = readDbSettings();
    const std::string envWarnings = testing::internal::GetCapturedStderr();
    // The file's bad lines are reported again in this read, so the variable's name in the text is
    // what identifies a warning about the environment.
    EXPECT_NE(std::string::npos, envWarnings.find("VORNIK_CRAWL_PAGE_BYTES: crawl_page_bytes"));
    EXPECT_NE(std::string::npos, envWarnings.find("VORNIK_MAX_BODY_BYTES: max_body_bytes"));
    EXPECT_EQ(4096u, settings.maxBodyBytes);
    EXPECT_EQ("none", settings.adminFrom);
    EXPECT_EQ(65536u, settings.crawlPageBytes);
    EXPECT_EQ(5, settings.crawlPageSeconds);
    EXPECT_EQ(20u, settings.crawlMaxPages);
    EXPECT_EQ(1u, settings.crawlParallel);
    EXPECT_EQ(2u, settings.crawlPerHost);

    // Built without readDbSettings, so these are the initial values of the structure itself,
    // untouched by file and environment.
    const DbSettings defaults;
    EXPECT_EQ("127.0.0.0/8 ::1", defaults.adminFrom);
    EXPECT_EQ(10u * 1024 * 1024, defaults.crawlPageBytes);
    EXPECT_EQ(60, defaults.crawlPageSeconds);
    EXPECT_EQ(10000u, defaults.crawlMaxPages);
    EXPECT_EQ(8u, defaults.crawlParallel);
    EXPECT_EQ(6u, defaults.crawlPerHost);
    EXPECT_EQ(1024u * 1024, defaults.maxBodyBytes);
}

TEST(DbSettings, WriteSideDefaultsToTheReadSettingsAndIsSetPieceByPiece) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Case {
        std::string fileLines;
        const char* environmentHost;  // VORNIK_DB_WRITE_HOST; null: not set
        std::string host, user, password;  // of writeSettings()
        bool separate;
    };
    // Shared by the cases as their read side; a case appends write_ lines to it or leaves it as it
    // is.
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
        const DbSettings settings = readDbSettings();
        // The read side is untouched.
        EXPECT_EQ("/db/replica.sock", settings.host);
        EXPECT_EQ("reader", settings.user);
        EXPECT_EQ("readpw", settings.password);
        // Returns a full set of settings and not just the differences, so the database name has to
        // come along too.
        const DbSettings written = writeSettings(settings);
        EXPECT_EQ(c.host, written.host);
        EXPECT_EQ(c.user, written.user);
        EXPECT_EQ(c.password, written.password);
        EXPECT_EQ(settings.database, written.database);
        EXPECT_EQ(c.separate, hasWriteSettings(settings));
    }

    // A write password alone in a file others may read is warned about as well.
    std::ofstream(path) << "write_password = topsecret\n";
    chmod(path.c_str(), 0644);
    // The cases' own ScopedEnv objects are gone by now, so this one starts from the original
    // environment again.
    ScopedEnv env;
    clearSettingsEnvironment(env);
    env.set("VORNIK_CONFIG", path.c_str());
    env.set("VORNIK_DB_WRITE_USER", "writer");
    env.set("VORNIK_DB_WRITE_PASSWORD", "fromenv");
    testing::internal::CaptureStderr();
    const DbSettings settings = readDbSettings();
    const std::string warnings = testing::internal::GetCapturedStderr();
    // The password in the environment replaces the one in the file, yet the file still holds a
    // secret and is still warned about.
    EXPECT_NE(std::string::npos, warnings.find("readable by other users")) << warnings;
    EXPECT_EQ(std::string::npos, warnings.find("topsecret"));
    EXPECT_EQ("writer", writeSettings(settings).user);
    EXPECT_EQ("fromenv", writeSettings(settings).password);
}

TEST(DbSettings, SwitchesAreYesOrNo) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Switch {
        // A pointer to member lets one loop check both flags without a branch for either.
        bool DbSettings::*flag;
        const char* key;
        const char* variable;
    };
    const Switch manage = {&DbSettings::manageSchema, "manage_schema", "VORNIK_MANAGE_SCHEMA"};
    const Switch rank = {&DbSettings::rankIndex, "rank_index", "VORNIK_RANK_INDEX"};
    struct Case {
        // A reference, so manage and rank must outlive the table; both are locals declared before
        // it.
        const Switch& what;
        std::string fileLine;
        const char* environment;  // the variable's value; null: not set
        bool on;
        bool warned;
    };
    // Words such as false, 0 and 1 are not taken as switches. They leave the earlier value and
    // give a warning: manage_schema = false stays at the default true, and a variable of 0 after
    // manage_schema = no stays at no.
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
        // Must follow the clearing above, which unsets this variable too.
        env.set(c.what.variable, c.environment);
        testing::internal::CaptureStderr();
        const DbSettings settings = readDbSettings();
        const std::string warnings = testing::internal::GetCapturedStderr();
        // Member access binds tighter than .* does, so c.what.flag is looked up first and then
        // applied to settings.
        EXPECT_EQ(c.on, settings.*c.what.flag);
        // The message names the config key even when the refused value came from the variable.
        const std::string warning = std::string(c.what.key) + " must be yes or no";
        EXPECT_EQ(c.warned, warnings.find(warning) != std::string::npos) << warnings;
    }
}

TEST(DbSettings, TableEngineIsInnodbOrMyisam) {
    TempDir dir;
    const std::string path = dir.path() + "/vornik.conf";
    struct Case {
        std::string fileLine;
        const char* environment;  // VORNIK_TABLE_ENGINE; null: not set
        std::string engine;
        bool warned;
    };
    // Input is in lower case, but the setting holds the engine's usual spelling: myisam becomes
    // MyISAM. The value is compared as a whole, so in the last row a known name followed by more
    // text is refused and the file's MyISAM remains. An unknown name in the file leaves the
    // default InnoDB.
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
        const DbSettings settings = readDbSettings();
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.engine, settings.tableEngine);
        // Both sides are bool, so this also fails when a warning appears for a valid value.
        EXPECT_EQ(c.warned, warnings.find("table_engine must be innodb or myisam") !=
                                std::string::npos)
            << warnings;
    }
}
