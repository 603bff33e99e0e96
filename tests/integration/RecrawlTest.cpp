// The re-crawl run as a command: conditional requests to a real web server and to scripted
// answers, and what each answer does to the stored page, its words, its validators and its copy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crawler/PageFile.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Each scripted server below gives this as its first answer, so the answer to the page itself is
// the second, and the page's request is requests[1].
const char kNoRobots[] = "HTTP/1.0 404 Not Found\r\n\r\n";

// An existing file is replaced. The stream is a temporary, so the text is flushed and the file
// closed by the end of the statement, before any server is asked for it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The counts line that ends a re-crawl, from its first count on.
std::string countsOf(const std::string& out) {
    // Searches from the end, so only the last "seconds: " counts; 9 is the length of that text.
    // Without it the whole output is returned, and a failed comparison then shows all that was
    // printed.
    const size_t start = out.rfind("seconds: ");
    return start == std::string::npos ? out : out.substr(start + 9);
}

// gtest builds a new fixture for each test, so every test starts with remade tables and a copies
// directory of its own. Cases looped over inside one test share both unless they reset them.
class RecrawlTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    // The slash is added here just as in the later call of pageFilePath, so the test looks for a
    // copy where the command was told to put it.
    Environment settings() const { return {{"VORNIK_IMPORT_DIR", copies.path() + "/"}}; }

    // Ordered by id so that two snapshots compare row by row, and so that an index such as [0]
    // names the same page before and after a run.
    Rows pageRows() {
        return db.rows("select id,name,url,filecontents,referers from pages order by id");
    }
    Rows wordRows() { return db.rows("select word,page,count from words order by page,id"); }

    TestDb db;
    TempDir copies;
};

}  // namespace

TEST_F(RecrawlTest, ARealSiteUnchangedEditedAndCutDown) {
    TempDir root;
    // The start page links to the other four, which gives the five stored pages expected after the
    // crawl.
    writeFile(root.path() + "/index.html",
              "<title>home</title><a href=\"a.html\">a</a> <a href=\"b.html\">b</a> "
              "<a href=\"gone/c.html\">c</a> <a href=\"v1.2/index.html\">v</a> start");
    writeFile(root.path() + "/a.html", "<title>a</title>apple");
    // Stored as the directory "v1.2/", which the extension filter refuses: fetched as it was.
    std::filesystem::create_directory(root.path() + "/v1.2");
    writeFile(root.path() + "/v1.2/index.html", "<title>v</title>version");
    writeFile(root.path() + "/b.html", "<title>b</title>banana");
    // In a directory of its own, since the pages of one directory share one copy.
    std::filesystem::create_directory(root.path() + "/gone");
    writeFile(root.path() + "/gone/c.html", "<title>c</title>cherry");
    // Without its stat cache lighttpd sees the edits below at once.
    LighttpdSite site(root.path(), {}, "", "server.stat-cache-engine = \"disable\"\n");
    const std::string base = "http://" + site.hostText() + "/";

    const CgiResponse crawl = runCommandLine({"crawl", base + "index.html", "10"}, settings());
    ASSERT_EQ(0, crawl.exitStatus) << crawl.err;
    EXPECT_EQ("5", db.value("select count(*) from pages"));
    // The link says v1.2/index.html, but the row's address ends at the directory.
    EXPECT_EQ("1", db.value("select count(*) from pages where url='" + base + "v1.2/'"));
    // lighttpd sends both validators with every page.
    EXPECT_EQ("5", db.value("select count(*) from validators where etag<>'' and lastmodified<>''"));
    // Taken before any re-crawl; the rows are compared again after the unchanged run and, for two
    // pages, after the edited one.
    const Rows pagesBefore = pageRows();
    const Rows wordsBefore = wordRows();

    const CgiResponse unchanged = runCommandLine({"recrawl"}, settings());
    EXPECT_EQ(0, unchanged.exitStatus) << unchanged.err;
    EXPECT_EQ("", unchanged.err);
    EXPECT_EQ(0u, unchanged.out.find("Re-crawling 5 stored pages\n")) << unchanged.out;
    EXPECT_EQ("5 unchanged, 0 changed, 0 removed, 0 failed; 0 new pages added.\n",
              countsOf(unchanged.out));
    EXPECT_EQ(pagesBefore, pageRows());
    EXPECT_EQ(wordsBefore, wordRows());

    // b changes (a new word and a link to a new page), c goes.
    writeFile(root.path() + "/b.html", "<title>b</title>blueberry <a href=\"d.html\">d</a>");
    // HTTP dates count whole seconds, and this rewrite can fall in the same second as the first
    // one. A time an hour ahead makes sure that Last-Modified differs from the stored date.
    std::filesystem::last_write_time(
        root.path() + "/b.html",
        std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    writeFile(root.path() + "/d.html", "<title>d</title>date");
    std::filesystem::remove(root.path() + "/gone/c.html");
    const std::string cCopy = pageFilePath(copies.path() + "/", base + "gone/c.html");
    // Shows that the copy was there at first; otherwise the check for its absence after the run
    // would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(cCopy));

    const CgiResponse edited = runCommandLine({"recrawl", "--host", base}, settings());
    EXPECT_EQ(0, edited.exitStatus) << edited.err;
    EXPECT_EQ("", edited.err);
    // The start page, a and v1.2/ are unchanged, b is changed and c removed, which makes the five
    // visited. The new page d is counted apart, so 5 - 1 + 1 = 5 pages have validators afterwards.
    EXPECT_EQ("3 unchanged, 1 changed, 1 removed, 0 failed; 1 new pages added.\n",
              countsOf(edited.out));
    EXPECT_NE(std::string::npos,
              edited.out.find("Removed " + base + "gone/c.html: the server answered 404\n"))
        << edited.out;
    EXPECT_NE(std::string::npos, edited.out.find("Updating page " + site.hostText() + "/b.html\n"))
        << edited.out;
    EXPECT_EQ("0", db.value("select count(*) from pages where url='" + base + "gone/c.html'"));
    EXPECT_EQ("0", db.value("select count(*) from words where word in ('cherry','banana')"));
    EXPECT_EQ("0", db.value("select count(*) from validators where url='" + base + "gone/c.html'"));
    EXPECT_EQ("1", db.value("select count(*) from words where word='blueberry'"));
    EXPECT_EQ("1", db.value("select count(*) from words where word='date'"));
    EXPECT_EQ("5", db.value("select count(*) from validators"));
    // The word places go and change with their pages, and stay marked complete.
    EXPECT_EQ("0", db.value("select count(*) from positions where word in ('cherry','banana')"));
    EXPECT_EQ("1", db.value("select count(*) from positions where word='blueberry'"));
    // No position may point to a page that is gone. Rows with page 0 belong to no page and are
    // left out here; the one such row is checked below.
    EXPECT_EQ("0", db.value("select count(*) from positions p where page<>0 and not exists "
                            "(select 1 from pages where id=p.page)"));
    // The other direction: each stored page, the new d included, has at least one position.
    EXPECT_EQ("0", db.value("select count(*) from pages p where not exists "
                            "(select 1 from positions where page=p.id)"));
    EXPECT_EQ("1", db.value("select count(*) from positions where page=0"));
    EXPECT_FALSE(std::filesystem::exists(cCopy));
    // The pages that did not change keep their rows.
    EXPECT_EQ(pagesBefore[0], pageRows()[0]);
    EXPECT_EQ(pagesBefore[1], pageRows()[1]);
}

TEST_F(RecrawlTest, EachAnswerKeepsReplacesOrRemovesThePage) {
    // With its two quotes the value is 100 * 1024 + 2 = 102402 bytes, the number the message on
    // standard error must give.
    const std::string bigEtag = "\"" + std::string(100 * 1024, 'e') + "\"";
    struct Case {
        std::string what;
        bool storedValidator;  // the page has an ETag from its last fetch
        std::string answer;
        int exitStatus;
        std::string counts;
        std::string errPart;     // "" when nothing is said on standard error
        std::string pagesAfter;  // stored pages left
        std::string text;        // the page's filecontents after
        std::string etag;        // its stored ETag after
    };
    // In these rows the exit status is 1 exactly where a page counts as failed, and a failed page
    // keeps its text and its ETag. Only 404 and 410 take the page away. An ETag that is too long
    // does not fail the page: the new text is stored and the ETag is left empty.
    const Case cases[] = {
        {"304 to a validator", true, "HTTP/1.0 304 Not Modified\r\n\r\n", 0,
         "1 unchanged, 0 changed, 0 removed, 0 failed", "", "1", " old words", "\"v1\""},
        {"304 without one", false, "HTTP/1.0 304 Not Modified\r\n\r\n", 1,
         "0 unchanged, 0 changed, 0 removed, 1 failed",
         "x.html kept: the server answered 304 Not Modified to a request without validators\n", "1",
         " old words", ""},
        {"200", true, "HTTP/1.0 200 OK\r\nETag: \"v2\"\r\n\r\n<title>x</title>new words", 0,
         "0 unchanged, 1 changed, 0 removed, 0 failed", "", "1", " x new words", "\"v2\""},
        {"200 with a 100 KB ETag", true,
         "HTTP/1.0 200 OK\r\nETag: " + bigEtag + "\r\n\r\n<title>x</title>new words", 0,
         "0 unchanged, 1 changed, 0 removed, 0 failed", "a validator of 102402 bytes is not kept",
         "1", " x new words", ""},
        {"404", true, "HTTP/1.0 404 Not Found\r\n\r\n", 0,
         "0 unchanged, 0 changed, 1 removed, 0 failed", "", "0", "", ""},
        {"410", true, "HTTP/1.0 410 Gone\r\n\r\n", 0, "0 unchanged, 0 changed, 1 removed, 0 failed",
         "", "0", "", ""},
        {"500", true, "HTTP/1.0 500 Internal Server Error\r\n\r\n", 1,
         "0 unchanged, 0 changed, 0 removed, 1 failed", "x.html kept: the server answered 500\n",
         "1", " old words", "\"v1\""},
        {"no status line", true, "garbage\r\n\r\n", 1,
         "0 unchanged, 0 changed, 0 removed, 1 failed", "x.html kept: no answer\n", "1",
         " old words", "\"v1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case clears the tables itself; a page left
        // by the case before would upset the counts.
        db.recreateTables();
        ScriptedServer server({{kNoRobots}, {c.answer}});
        const std::string url = "http://" + server.hostText() + "/x.html";
        const int32_t page = db.addPage("x", url, " old words");
        db.addWord("old", page, 1);
        db.addWord("words", page, 1);
        // The conditional fills two columns at once: a date and an ETag, or two empty strings, so
        // a row exists in both cases.
        db.execute("insert into validators (url,lastmodified,etag,fetched) values('" + url + "'," +
                   (c.storedValidator ? "'Wed, 01 Jan 2025 00:00:00 GMT','\"v1\"'" : "'',''") +
                   ", 0)");

        const CgiResponse response = runCommandLine({"recrawl", "--pages", "5"}, settings());
        EXPECT_EQ(c.exitStatus, response.exitStatus) << response.err;
        // Only the start is compared; the count of new pages that follows is left open.
        EXPECT_EQ(0u, countsOf(response.out).find(c.counts)) << response.out;
        if (c.errPart.empty()) {
            EXPECT_EQ("", response.err);
        } else {
            EXPECT_NE(std::string::npos, response.err.find(c.errPart)) << response.err;
        }
        const std::vector<std::string> requests = server.requests();
        // Stops the test here if there is no second request, since requests[1] is read next.
        ASSERT_EQ(2u, requests.size());
        // Works both ways: the header must be sent when a validator is stored and must be absent
        // when none is. The line ends on both sides pin the whole header line, quotes included.
        EXPECT_EQ(c.storedValidator,
                  requests[1].find("\r\nIf-None-Match: \"v1\"\r\n") != std::string::npos)
            << requests[1];
        EXPECT_EQ(c.storedValidator,
                  requests[1].find("\r\nIf-Modified-Since: Wed, 01 Jan 2025 00:00:00 GMT\r\n") !=
                      std::string::npos)
            << requests[1];
        EXPECT_EQ(c.pagesAfter, db.value("select count(*) from pages"));
        if (c.pagesAfter == "1") {
            // The stored text takes in the title, with a space before each part:
            // "<title>x</title>new words" becomes " x new words".
            EXPECT_EQ(c.text, db.value("select filecontents from pages"));
            EXPECT_EQ(c.etag, db.value("select etag from validators"));
        } else {
            EXPECT_EQ("0", db.value("select count(*) from words where page>0"));
            EXPECT_EQ("0", db.value("select count(*) from validators"));
        }
    }
}

TEST_F(RecrawlTest, WithoutTheValidatorsTableEveryPageIsFetchedInFull) {
    // Later tests are not affected, because SetUp remakes the tables before each one.
    db.execute("drop table validators");
    ScriptedServer server({{kNoRobots}, {"HTTP/1.0 200 OK\r\nETag: \"v2\"\r\n\r\nsame words"}});
    const std::string url = "http://" + server.hostText() + "/x.html";
    db.addPage("x", url, " same words");
    const CgiResponse response = runCommandLine({"recrawl"}, settings());
    EXPECT_EQ(0, response.exitStatus) << response.err;
    EXPECT_EQ(0u, response.out.find("There is no validators table: every page is fetched in full "
                                    "(scripts/schema.sql makes it).\n"))
        << response.out;
    // The answer holds the same words as the stored page and still counts as changed: a full 200
    // answer is enough.
    EXPECT_EQ("0 unchanged, 1 changed, 0 removed, 0 failed; 0 new pages added.\n",
              countsOf(response.out));
    EXPECT_EQ("", response.err);
}

TEST_F(RecrawlTest, TheCountAgeAndHostBoundWhatIsVisited) {
    // A 304 leaves the page rows alone, so all three pages of this host are still there for each
    // later case.
    ScriptedServer server({{kNoRobots}, {"HTTP/1.0 304 Not Modified\r\n\r\n"}});
    const std::string base = "http://" + server.hostText() + "/";
    for (const std::string name : {"a", "b", "c"}) {
        db.addPage(name, base + name + ".html", " words");
        // a was fetched two hours ago, b and c just now.
        db.execute("insert into validators (url,lastmodified,etag,fetched) values('" + base + name +
                   ".html','','\"v\"'," +
                   (name == "a" ? "unix_timestamp()-7200" : "unix_timestamp()") + ")");
    }
    // Names under .invalid never resolve, so a visit to this page could not succeed. It was
    // fetched just now, which keeps it out of the run that has an age bound but no host.
    db.addPage("elsewhere", "http://elsewhere.invalid/e.html", " words");
    db.execute(
        "insert into validators (url,lastmodified,etag,fetched) "
        "values('http://elsewhere.invalid/e.html','','\"v\"',"
        "unix_timestamp())");
    const std::string site = "http://" + server.hostText();
    struct Case {
        std::vector<std::string> args;
        std::string first;  // the first line
    };
    // The order matters. The first run finds only a, which is two hours old, and its visit makes a
    // fresh, so the second run finds 0. The third takes 2 of the host's 3 pages. The last gives
    // the address of one page and still gets all 3, since only its host part bounds the run.
    const Case cases[] = {
        // Each visit counts as a fetch now, so the age bound comes first.
        {{"recrawl", "--host", base, "--older-than", "1"}, "Re-crawling 1 stored pages of " + site},
        {{"recrawl", "--older-than", "1"}, "Re-crawling 0 stored pages"},
        {{"recrawl", "--host", base, "--pages", "2"}, "Re-crawling 2 stored pages of " + site},
        {{"recrawl", "--host", base + "a.html"}, "Re-crawling 3 stored pages of " + site},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const CgiResponse response = runCommandLine(c.args, settings());
        EXPECT_EQ(0, response.exitStatus) << response.err;
        // The line end is part of the match, so a line that goes on with " of " and a site fails
        // where none is expected.
        EXPECT_EQ(0u, response.out.find(c.first + "\n")) << response.out;
    }
}
