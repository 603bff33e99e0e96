// The program run as a command: arguments, exit statuses, plain progress lines, the change lock,
// and a CGI request that also gets arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/ChangeLock.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"
#include "util/Version.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Args = std::vector<std::string>;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Compared with the whole of standard error, so a run that is turned away must print this one line
// and nothing beside it.
const char kBusyLine[] = "vornik.exe: another import, crawl or reset is running\n";

std::string fixtureSite() { return fixturesDirectory() + "/indexer/site/"; }

// One-entry environment for a run. Tests that pass a temporary directory instead of the fixture
// site keep the program's import directory away from the fixtures.
Environment importDirectory(const std::string& directory) {
    return {{"VORNIK_IMPORT_DIR", directory}};
}

class CommandLineTest : public testing::Test {
protected:
    // Leaves one page and one word, so that a reset or import that should not have run shows up as
    // a changed index. The word names page 1 because ids start again at 1 in recreated tables.
    void SetUp() override {
        db.recreateTables();
        db.addPage("kept", "http://host/kept.html", " kept words");
        db.addWord("kept", 1, 1);
    }

    // Puts both tables in one list, five-column page rows before four-column word rows. Ordering
    // by id makes two snapshots comparable with ==, and since the ids are compared too, two runs
    // match only if both started from freshly numbered tables.
    Rows allRows() {
        Rows rows = db.rows("select id,name,url,filecontents,referers from pages order by id");
        const Rows words = db.rows("select id,word,page,count from words order by id");
        rows.insert(rows.end(), words.begin(), words.end());
        return rows;
    }

    TestDb db;
};

}  // namespace

// The import directory is the real fixture site, so an import accepted by mistake would store
// pages and fail the final comparison, not merely stop for want of files.
TEST_F(CommandLineTest, BadArgumentsPrintTheUsageAndExitTwoWithoutTouchingTheIndex) {
    const Rows before = allRows();
    // Each entry breaks one rule: a missing, unknown or surplus argument, an address that is not
    // http with a host and no blank, a page count that is zero, negative, not all digits or too
    // large (twenty nines exceed 64 bits), or an option without its value, given twice or with a
    // bad value. Commands are case-sensitive, and an empty argument is not the same as no
    // argument.
    const Args cases[] = {
        {"import"},
        {"import", "medium"},
        {"import", "small", "extra"},
        {"crawl"},
        {"crawl", "ftp://host/"},
        {"crawl", "http://"},
        {"crawl", "host/index.html"},
        {"crawl", "http://host/a b.html"},
        {"crawl", "http://host/", "0"},
        {"crawl", "http://host/", "12x"},
        {"crawl", "http://host/", "-3"},
        {"crawl", "http://host/", "99999999999999999999"},
        {"crawl", "http://host/", "3", "4"},
        {"recrawl", "extra"},
        {"recrawl", "--pages"},
        {"recrawl", "--pages", "0"},
        {"recrawl", "--pages", "1", "--pages", "2"},
        {"recrawl", "--older-than", "1h"},
        {"recrawl", "--host", "ftp://host/"},
        {"recrawl", "--host", "http://host/", "--host", "http://other/"},
        {"reset", "now"},
        {"--version", "extra"},
        {"--help", "extra"},
        {"frobnicate"},
        {"RESET"},
        {""},
    };
    for (const Args& args : cases) {
        // Brackets keep argument borders visible in a failure message: the empty argument shows as
        // [] and an address with a blank stays one item.
        std::string shown;
        for (const std::string& arg : args) shown += "[" + arg + "]";
        SCOPED_TRACE(shown);
        const CgiResponse response = runCommandLine(args, importDirectory(fixtureSite()));
        EXPECT_EQ(2, response.exitStatus);
        EXPECT_EQ("", response.out);
        // Position 0 means the complaint comes first; the newline that opens the next searched
        // text then makes the usage start on a line of its own after it.
        EXPECT_EQ(0u, response.err.find("vornik.exe: ")) << response.err;
        EXPECT_NE(std::string::npos, response.err.find("\nusage: vornik.exe import small|large\n"))
            << response.err;
    }
    EXPECT_EQ(before, allRows());
}

TEST_F(CommandLineTest, HelpAndVersionGoToStandardOutput) {
    const CgiResponse version = runCommandLine({"--version"});
    EXPECT_EQ(0, version.exitStatus);
    EXPECT_EQ(std::string("vornik.exe ") + VORNIK_VERSION + "\n", version.out);
    EXPECT_EQ("", version.err);

    const CgiResponse help = runCommandLine({"--help"});
    EXPECT_EQ(0, help.exitStatus);
    // Asked for, the usage starts the output directly, without the program name and complaint that
    // precede it after a bad argument.
    EXPECT_EQ(0u, help.out.find("usage: vornik.exe import small|large\n")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("vornik.exe crawl URL [PAGES]")) << help.out;
    EXPECT_EQ("", help.err);
}

TEST_F(CommandLineTest, ImportStoresWhatTheImportPageStoresWithPlainLines) {
    // Drops the page and word from SetUp, so that the CGI import and the command-line import both
    // begin with empty tables.
    db.recreateTables();
    CgiRequest page;
    page.query = "mode=import&size=small";
    page.environment = importDirectory(fixtureSite());
    ASSERT_EQ(0, runCgi(page).exitStatus);
    const Rows byPage = allRows();

    // Without this second clearing the command would update the pages just imported instead of
    // adding them, and the lines expected below would differ.
    db.recreateTables();
    const CgiResponse response =
        runCommandLine({"import", "small"}, importDirectory(fixtureSite()));
    EXPECT_EQ(0, response.exitStatus);
    EXPECT_EQ("", response.err);
    const std::vector<std::string> lines = splitLines(response.out);
    ASSERT_EQ(3u, lines.size()) << response.out;
    EXPECT_EQ("Adding page host.test/", lines[0]);
    EXPECT_EQ("Adding page host.test/docs/intro.html", lines[1]);
    // Only the start is compared, because the elapsed time that follows changes from run to run.
    EXPECT_EQ(0u, lines[2].find("Added 2 pages in ")) << lines[2];
    // No angle bracket anywhere shows that the HTML of the import page does not reach the plain
    // output.
    EXPECT_EQ(std::string::npos, response.out.find('<'));
    EXPECT_EQ(byPage, allRows());

    // Run again, the small import updates its pages in place.
    const CgiResponse again = runCommandLine({"import", "small"}, importDirectory(fixtureSite()));
    EXPECT_EQ(0, again.exitStatus);
    EXPECT_EQ(0u,
              again.out.find("Updating page host.test/\nUpdating page host.test/docs/intro.html\n"))
        << again.out;
}

TEST_F(CommandLineTest, WhatCouldNotBeDoneGoesToStandardErrorAndExitsOne) {
    TempDir empty;
    // The directory holds neither the common words nor the list of pages, and both messages must
    // arrive on standard error. Exit status 1 tells this from bad arguments, which give 2.
    const CgiResponse noList = runCommandLine({"import", "large"}, importDirectory(empty.path()));
    EXPECT_EQ(1, noList.exitStatus);
    EXPECT_NE(std::string::npos, noList.err.find("failed to open")) << noList.err;  // common words
    EXPECT_NE(std::string::npos, noList.err.find("table_large.txt\" was not found.")) << noList.err;

    for (const Args& args : {Args{"reset"}, Args{"import", "small"}}) {
        SCOPED_TRACE(args[0]);
        const CgiResponse noDatabase = runCommandLine(args, unreachableDatabase("").environment);
        EXPECT_EQ(1, noDatabase.exitStatus);
        EXPECT_EQ("", noDatabase.out);
        EXPECT_NE(std::string::npos,
                  noDatabase.err.find("vornik.exe: cannot connect to the database\n"))
            << noDatabase.err;
    }
    // The two rows are the page and the word from SetUp: the failed import and the failed
    // connections changed nothing.
    EXPECT_EQ(2u, allRows().size());
}

TEST_F(CommandLineTest, ASecondChangeAtOnceExitsThreeWithOneLine) {
    const Rows before = allRows();
    LighttpdSite site(crawlerFixtures() + "/site");
    TempDir copies;
    // Held on the test's own connection until the end of the test, so each run below finds it
    // taken. It is a named lock, not a table lock, so allRows can still read. The check that
    // follows makes sure it is this test that holds it.
    const ChangeLock held(db.connection());
    ASSERT_FALSE(held.busy());
    const Args cases[] = {
        {"import", "small"},
        {"import", "large"},
        {"crawl", "http://" + site.hostText() + "/index.html", "3"},
        {"recrawl"},
        {"reset"},
    };
    for (const Args& args : cases) {
        // The remainder keeps the index in range: a lone argument gives 1 % 1 = 0 and is shown
        // twice, while longer lists show their second argument.
        SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
        // The import directory is empty, yet only the busy line may appear: the lock is tried
        // before any import file is missed.
        const CgiResponse response = runCommandLine(args, importDirectory(copies.path() + "/"));
        EXPECT_EQ(3, response.exitStatus);
        EXPECT_EQ("", response.out);
        EXPECT_EQ(kBusyLine, response.err);
    }
    EXPECT_EQ(before, allRows());
}

TEST_F(CommandLineTest, ResetAndCrawlFromTheCommandLine) {
    const CgiResponse reset = runCommandLine({"reset"});
    EXPECT_EQ(0, reset.exitStatus);
    EXPECT_EQ("The index is cleared.\n", reset.out);
    EXPECT_EQ("", reset.err);
    EXPECT_EQ("0", db.value("select count(*) from pages"));

    LighttpdSite site(crawlerFixtures() + "/site");
    TempDir copies;
    const std::string start = "http://" + site.hostText() + "/index.html";
    const CgiResponse crawl =
        runCommandLine({"crawl", start, "2"}, importDirectory(copies.path() + "/"));
    EXPECT_EQ(0, crawl.exitStatus) << crawl.err;
    EXPECT_EQ("", crawl.err);
    const std::vector<std::string> lines = splitLines(crawl.out);
    // Four lines: the start, one for each of the two pages, and the timing.
    ASSERT_EQ(4u, lines.size()) << crawl.out;
    EXPECT_EQ("Crawling from " + start + " and looking for 2 other pages", lines[0]);
    // The start address ends in /index.html but is reported as the bare directory.
    EXPECT_EQ("Adding page " + site.hostText() + "/", lines[1]);
    // Only the host is fixed here; which linked page comes second is left open.
    EXPECT_EQ(0u, lines[2].find("Adding page " + site.hostText() + "/")) << lines[2];
    EXPECT_EQ(0u, lines[3].find("Added 2 pages in ")) << lines[3];
    EXPECT_EQ("2", db.value("select count(*) from pages"));
}

TEST_F(CommandLineTest, AStartAddressThatGivesNoPageSaysWhyAndFailsNothing) {
    const Rows before = allRows();
    LighttpdSite site(crawlerFixtures() + "/site");
    TempDir copies;
    struct Case {
        std::string start;
        std::string line;
    };
    const std::string missing = "http://" + site.hostText() + "/no-such-page.html";
    // An answer with an error status and no answer at all give different reasons on standard
    // error, but both end with status 0 and a count of 0 pages.
    const Case cases[] = {
        {missing, missing + " not fetched: the server answered 404\n"},
        // Nothing listens on port 1 of the loopback address.
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/ not fetched: no answer\n"},
    };
    for (const Case& c : cases) {
        const CgiResponse crawl =
            runCommandLine({"crawl", c.start, "1"}, importDirectory(copies.path() + "/"));
        EXPECT_EQ(0, crawl.exitStatus) << c.start;
        EXPECT_EQ(c.line, crawl.err);
        EXPECT_NE(std::string::npos, crawl.out.find("Added 0 pages in ")) << crawl.out;
    }
    EXPECT_EQ(before, allRows());
}

TEST_F(CommandLineTest, ARequestWithArgumentsIsStillARequest) {
    // A GET query without "=" reaches a CGI program as its arguments too (the ISINDEX form).
    const Rows before = allRows();
    struct Case {
        std::string what;
        Environment environment;
    };
    // The second case lacks GATEWAY_INTERFACE, so the request method alone must be enough to make
    // the run a request.
    const Case cases[] = {
        {"CGI",
         {{"GATEWAY_INTERFACE", "CGI/1.1"},
          {"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", "reset"},
          {"REMOTE_ADDR", "127.0.0.1"}}},
        {"method only", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "reset"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response = runCommandLine({"reset"}, c.environment);
        EXPECT_EQ(0, response.exitStatus);
        EXPECT_EQ(responseStart() + homePage(false, 1) + responseEnd(), response.out);
        EXPECT_EQ("", response.err);
    }
    // As a command the same argument would have emptied both tables.
    EXPECT_EQ(before, allRows());
}
