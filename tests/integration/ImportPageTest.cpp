// The bulk import page, run as the CGI program over small import directories.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/Html.h"
#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// The slash at the end matters to tests that join names straight on to a directory. The program
// takes a directory without it as well, as the test with no counted page shows.
std::string fixtureSite() {
    return fixturesDirectory() + "/indexer/site/";
}

// Runs the program once as a separate CGI request. What one import leaves for the next therefore
// passes through the database, which is why tests can call this twice to see a repeated import.
CgiResponse importFrom(const std::string& directory, const std::string& query) {
    CgiRequest request;
    request.query = query;
    request.environment = {{"VORNIK_IMPORT_DIR", directory}};
    return runCgi(request);
}

// The address goes in as it stands, so a caller must pass it already escaped for HTML, as the test
// with odd file names does with h/&lt;odd&gt;.
std::string added(const std::string& address) {
    return "<font color=\"green\">Adding page " + address + "</font><br>";
}

std::string updated(const std::string& address) {
    return "<font color=\"blue\">Updating page " + address + "</font><br>";
}

// Checks the whole page: frame, the given lines, the timing line for `pages` (after the text
// that the last page left without a line end), and the tail.
void expectImportPage(const CgiResponse& response, const Lines& expected, int pages,
                      int storedPages, const std::string& beforeTiming = "") {
    // `storedPages` goes to the check of the frame, while `pages` is the number of pages the
    // timing line must count. A fatal check here leaves this helper but not the calling test,
    // which carries on with its own database checks.
    Lines lines = importBodyLines(response.out, storedPages);
    // back() and pop_back() below are undefined on an empty vector, so an empty body has to stop
    // the helper here.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(isTimingLine(lines.back(), pages, beforeTiming)) << lines.back();
    // The timing line varies from run to run and was matched by pattern. With it gone, the rest
    // can be compared exactly, order included.
    lines.pop_back();
    EXPECT_EQ(expected, lines);
    EXPECT_EQ(0, response.exitStatus);
}

class ImportPageTest : public testing::Test {
protected:
    // Tests name pages by fixed ids such as 1 and 2, which holds only when each one starts from
    // new tables. It also restores the column that one of the tests drops.
    void SetUp() override { db.recreateTables(); }

    // Ordering by id gives the words in the order they were stored, so expected rows check that
    // order too. Page 0 is no real page: its rows are the common words.
    Rows wordsOfPage(const std::string& pageId) {
        return db.rows("select word,count from words where page=" + pageId + " order by id");
    }

    TestDb db;
};

}  // namespace

TEST_F(ImportPageTest, SmallImportStoresTheListedPagesAndTheirWords) {
    const CgiResponse response = importFrom(fixtureSite(), "mode=import&size=small");
    expectImportPage(response, {added("host.test/"), added("host.test/docs/intro.html")}, 2, 2);
    EXPECT_EQ("", response.err);

    // The stored text still contains the common words, although they get no rows of their own for
    // the page. Each referer ends with a semicolon, and a relative link is joined to its directory
    // without being resolved, which leaves docs/../index.html.
    EXPECT_EQ((Rows{{"1", "home page", "http://host.test/", " home page welcome the intro and notes",
                     "http://host.test/docs/intro.html;http://host.test/docs/notes.html;"},
                    {"2", "intro", "http://host.test/docs/intro.html",
                     " intro cats and dogs cats home cat", "http://host.test/docs/../index.html;"}}),
              db.rows("select id,name,url,filecontents,referers from pages order by id"));
    // "the" and "and" stand in the text of page 1 but are missing here because they are common
    // words. On page 2 "cats" occurs twice and makes one row with count 2 at the place of its
    // first occurrence, while "cat" stays a word of its own.
    EXPECT_EQ((Rows{{"g", "1"}, {"home", "1"}, {"page", "1"}, {"welcome", "1"}, {"intro", "1"},
                    {"notes", "1"}}),
              wordsOfPage("1"));
    // Upper-case markup, a line end inside the text and no final line end.
    EXPECT_EQ((Rows{{"g", "1"}, {"intro", "1"}, {"cats", "2"}, {"dogs", "1"}, {"home", "1"},
                    {"cat", "1"}}),
              wordsOfPage("2"));
    // Common words are stored under page 0 with count 0, in the order of their file.
    EXPECT_EQ((Rows{{"the", "0"}, {"a", "0"}, {"of", "0"}, {"and", "0"}}), wordsOfPage("0"));
}

TEST_F(ImportPageTest, SmallImportAgainUpdatesEveryPage) {
    importFrom(fixtureSite(), "mode=import&size=small");
    // Sorted by page and word and read without ids, so the comparison still holds if the second
    // import writes the word rows anew under other ids.
    const Rows wordsBefore = db.rows("select word,page,count from words order by page,word");
    const CgiResponse response = importFrom(fixtureSite(), "mode=import&size=small");
    expectImportPage(response, {updated("host.test/"), updated("host.test/docs/intro.html")}, 2, 2);
    EXPECT_EQ("2", db.value("select count(*) from pages"));
    EXPECT_EQ(wordsBefore, db.rows("select word,page,count from words order by page,word"));
}

// The large import adds without looking for a stored page, so two runs over 3 pages leave 6 rows.
// The small one finds its 2 pages again and still has 2. A missing size or one in capitals falls
// back to the small list.
TEST_F(ImportPageTest, OnlyTheExactLargeQueryUsesTheLargeListWithoutLookups) {
    struct Case {
        std::string query;
        int listed;      // pages in the chosen list
        int afterTwice;  // rows after two imports
    };
    const Case cases[] = {
        {"mode=import&size=large", 3, 6},
        {"mode=import&size=small", 2, 2},
        {"mode=import", 2, 2},
        {"mode=import&size=LARGE", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The row counts below are totals for one query, so rows of the case before must be gone.
        db.recreateTables();
        const CgiResponse first = importFrom(fixtureSite(), c.query);
        Lines expected = {added("host.test/"), added("host.test/docs/intro.html")};
        // The large list starts with the same two pages as the small one and adds a third.
        if (c.listed == 3) expected.push_back(added("host.test/docs/notes.html"));
        expectImportPage(first, expected, c.listed, c.listed);
        if (c.listed == 3) {
            // The third page of the large list: style skipped, entities dropped.
            EXPECT_EQ((Rows{{"g", "1"}, {"notes", "1"}, {"fish", "1"}, {"chips", "1"}, {"today", "1"}}),
                      wordsOfPage("3"));
        }
        importFrom(fixtureSite(), c.query);
        EXPECT_EQ(std::to_string(c.afterTwice), db.value("select count(*) from pages"));
    }
}

TEST_F(ImportPageTest, ListLinesThatCannotBeReadAreReportedAndNotCounted) {
    TempDir temp;
    // Outside text in the paths and addresses is escaped on the page.
    const std::string dir = temp.path() + "/imp<&'\">/";
    writeImportFile(dir, "commonwords.html", "the");
    // Seven lines: the blank one is passed over without a message, the missing file and the
    // directory fail, and the other four are counted. An empty file counts as a page too.
    writeImportFile(dir, "table_small.txt",
                    "h/ok.html\n\nh/missing.html\nh/sub\nh/<odd>&'\".html\nh/empty.html\nh/bin.dat");
    writeImportFile(dir, "h/ok.html", "the cat");
    // Writing a file below h/sub is what makes h/sub a directory, so the list line naming it
    // points at something that exists but is no page.
    writeImportFile(dir, "h/sub/page.html", "inside a directory");
    writeImportFile(dir, "h/<odd>&'\".html", "odd");
    writeImportFile(dir, "h/empty.html", "");
    // The length 10 is given because the data holds zero bytes, at which a plain literal would
    // end. The literal is split after \x01 since the hex escape would otherwise take in the
    // letters a and b. Only " abcd" is left in the stored text.
    writeImportFile(dir, "h/bin.dat", std::string("\0\x01" "ab\0cd\x7f\xff\xe9", 10));

    const CgiResponse response = importFrom(dir, "mode=import");
    expectImportPage(response,
                     {added("h/ok.html"), htmlEscape(dir + "h/missing.html") + " failed to open",
                      htmlEscape(dir + "h/sub") + " failed to open",
                      added("h/&lt;odd&gt;&amp;&#39;&quot;.html"), added("h/empty.html"),
                      added("h/bin.dat")},
                     4, 4);
    EXPECT_EQ("", response.err);
    // Names are stored unescaped; escaping belongs to the page output. The two failed lines leave
    // no rows.
    EXPECT_EQ((Rows{{"h/ok.html", " the cat"}, {"h/<odd>&'\".html", " odd"}, {"h/empty.html", ""},
                    {"h/bin.dat", " abcd"}}),
              db.rows("select name,filecontents from pages order by id"));
}

TEST_F(ImportPageTest, CarriageReturnsEndListLinesAndOnlyRegularFilesAreRead) {
    TempDir temp;
    const std::string dir = temp.path() + "/";
    std::string climb;
    // Going up from the root directory stays at the root, so 30 steps reach it from any temporary
    // directory less deep than that. The list line then names /dev/zero, which opens without
    // trouble but never ends when read.
    for (int i = 0; i < 30; ++i) climb += "../";
    writeImportFile(dir, "commonwords.html", "the\r\n");
    // Of the five lines with text, the FIFO, the directory and the device must fail, which leaves
    // two pages counted. A carriage return kept on a name would make h/ok.html fail as well.
    writeImportFile(dir, "table_small.txt",
                    "h/ok.html\r\nh/fifo\r\n\r\nh/sub\r\n" + climb + "dev/zero\r\nh/two.html");
    writeImportFile(dir, "h/ok.html", "the cat");
    writeImportFile(dir, "h/sub/page.html", "inside a directory");
    writeImportFile(dir, "h/two.html", "two\r\n");
    // Opening a FIFO for reading would wait for a writer that never comes.
    ASSERT_EQ(0, mkfifo((dir + "h/fifo").c_str(), 0600));

    const CgiResponse response = importFrom(dir, "mode=import");
    expectImportPage(response,
                     {added("h/ok.html"), dir + "h/fifo failed to open",
                      dir + "h/sub failed to open", dir + climb + "dev/zero failed to open",
                      added("h/two.html")},
                     2, 2);
    EXPECT_EQ((Rows{{"http://h/ok.html", " the cat"}, {"http://h/two.html", " two"}}),
              db.rows("select url,filecontents from pages order by id"));
}

TEST_F(ImportPageTest, NoPageCountedStillGivesAFiniteTimingLine) {
    TempDir temp;
    // The path has no slash at its end here, and the expected message shows the program putting
    // one in.
    writeImportFile(temp.path(), "commonwords.html", "the");
    writeImportFile(temp.path(), "table_small.txt", "h/missing.html\n");
    const CgiResponse response = importFrom(temp.path(), "mode=import");
    expectImportPage(response, {htmlEscape(temp.path() + "/h/missing.html") + " failed to open"}, 0, 0);
    // With no page counted, time per page would be a division by zero; the line has to show 0
    // instead of an infinite or undefined number.
    EXPECT_NE(std::string::npos, response.out.find(" seconds ~0 seconds a page.</font>\n"));
}

TEST_F(ImportPageTest, MissingListFileEndsTheImportAfterTheCommonWords) {
    TempDir temp;
    const std::string dir = temp.path() + "/a&b/";
    writeImportFile(dir, "commonwords.html", "the");
    // Because the small list is there, the message below can only come from the choice of the
    // large one.
    writeImportFile(dir, "table_small.txt", "h/ok.html\n");  // the large list is missing
    const CgiResponse response = importFrom(dir, "mode=import&size=large");
    // The body is this one line without a timing line, so the usual page check, which expects one
    // at the end, cannot be used.
    EXPECT_EQ(Lines{"The file (\"" + htmlEscape(dir) + "table_large.txt\") was not found."},
              importBodyLines(response.out, 0));
    // The common words are stored before the list is opened, so they remain although no page was
    // imported.
    EXPECT_EQ((Rows{{"the", "0"}}), wordsOfPage("0"));
}

TEST_F(ImportPageTest, CommonWordsReplaceThePageZeroRows) {
    struct Case {
        const char* what;
        // A null pointer and a file of white space differ: the first leaves the old page 0 rows in
        // place, the second removes them and stores nothing.
        const char* file;  // nullptr: no common-words file
        Rows rows;
    };
    const Case cases[] = {
        {"one line", "the a of", {{"the"}, {"a"}, {"of"}}},
        {"one word a line, final line end", "the\na\nof\n", {{"the"}, {"a"}, {"of"}}},
        {"tabs and carriage returns", "the\r\n\ta  of", {{"the"}, {"a"}, {"of"}}},
        {"repeats, quotes and capitals kept", "o'clock the The the", {{"o'clock"}, {"the"}, {"The"}, {"the"}}},
        {"only white space", " \n\t\n", {}},
        {"missing file", nullptr, {{"old"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.recreateTables();
        // A row from an earlier import, which shows whether the new words replace the old ones or
        // are added to them.
        db.addWord("old", 0, 0);
        // Made anew for each case, so that a common-words file of one case cannot be found by the
        // case that has none.
        TempDir temp;
        if (c.file) writeImportFile(temp.path(), "commonwords.html", c.file);
        writeImportFile(temp.path(), "table_small.txt", "h/p.html\n");
        writeImportFile(temp.path(), "h/p.html", "the The cat");
        const CgiResponse response = importFrom(temp.path(), "mode=import");
        Lines expected = {added("h/p.html")};
        // The common words are read first, so their failure stands before the line of the page.
        // The import still goes on and counts the page.
        if (!c.file) expected.insert(expected.begin(), htmlEscape(temp.path() + "/commonwords.html") + " failed to open");
        expectImportPage(response, expected, 1, 1);
        EXPECT_EQ(c.rows, db.rows("select word from words where page=0 order by id"));
        // Only the lower-case words of the file keep page words out of the counts.
        const bool theIsCommon = c.file && std::string(c.file).find("the") != std::string::npos;
        // This counts rows, not occurrences. The page text is "the The cat": with "the" in the
        // file it gets no row, otherwise one row is expected for both spellings.
        EXPECT_EQ(theIsCommon ? "0" : "1",
                  db.value("select count(*) from words where page=1 and word='the'"));
    }
}

TEST_F(ImportPageTest, RejectedStatementsAreReportedOnThePageAndNotCounted) {
    // Storing a page still works without this column, but storing its words fails, which brings
    // about a failure halfway through each page.
    db.execute("alter table words drop column count");
    const CgiResponse response = importFrom(fixtureSite(), "mode=import");
    const std::string error =
        "<font color=\"red\">Unknown column &#39;count&#39; in &#39;INSERT INTO&#39;</font><br>";
    auto removed = [](const std::string& address) {
        return "<font color=\"red\">Removed " + address +
               " again: its words could not be stored</font><br>";
    };
    // Each page is first announced, then its error is shown, then it is taken out again, so none
    // is counted. The page shows the message escaped, while the error stream below has it with
    // plain quotes.
    expectImportPage(response,
                     {added("host.test/"), error, removed("host.test/"),
                      added("host.test/docs/intro.html"), error,
                      removed("host.test/docs/intro.html")},
                     0, 0);
    EXPECT_EQ("Connection failed: Unknown column 'count' in 'INSERT INTO'\n"
              "Connection failed: Unknown column 'count' in 'INSERT INTO'\n",
              response.err);
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    // Common words go in without the column, so they are stored.
    EXPECT_EQ("4", db.value("select count(*) from words where page=0"));
}

TEST_F(ImportPageTest, UnreachableDatabaseEndsThePageWithAMessage) {
    // Built by hand because the database host must be set too, which the usual helper does not do.
    // The host is changed for the program alone, so the test can still query its own database
    // afterwards.
    CgiRequest request;
    request.query = "mode=import&size=large";
    request.environment = {{"VORNIK_IMPORT_DIR", fixtureSite()},
                           {"VORNIK_DB_HOST", "/nonexistent/mysqld.sock"}};
    const CgiResponse response = runCgi(request);
    // The frame is closed before the message, so the text comes after the end of the page.
    EXPECT_EQ(responseStart() + pageHead("Vornik Import", false, false) + logoLine() +
                  responseEnd() + "not connected to the database",
              response.out);
    EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
    EXPECT_EQ(0, response.exitStatus);
    EXPECT_EQ("0", db.value("select count(*) from pages"));
}
