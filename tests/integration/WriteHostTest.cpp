// The modes that change the index connect with the write settings, everything else with the read
// settings. One server stands for both here; the other side points at a socket where nothing
// listens, so a statement that goes to the wrong side fails visibly.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/Settings.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

const char kNowhere[] = "/nonexistent/mysqld.sock";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class WriteHostTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    // A request whose reads go to readHost and whose changes go to writeHost.
    static CgiRequest request(const std::string& query, const std::string& readHost,
                              const std::string& writeHost) {
        CgiRequest request;
        request.query = query;
        request.environment = {{"VORNIK_IMPORT_DIR", fixturesDirectory() + "/indexer/site/"},
                               {"VORNIK_DB_HOST", readHost},
                               {"VORNIK_DB_WRITE_HOST", writeHost}};
        return request;
    }

    Rows allRows() {
        Rows rows = db.rows("select id,name,url,filecontents,referers from pages order by id");
        const Rows words = db.rows("select word,page,count from words order by page,id");
        rows.insert(rows.end(), words.begin(), words.end());
        return rows;
    }

    TestDb db;
    const std::string server = readSettings().host;
};

}  // namespace

TEST_F(WriteHostTest, ChangesAndTheirOwnReadsUseTheWriteHostOnly) {
    // Stored before: the small import finds it by its address and updates it, which needs the
    // lookup on the write connection.
    db.addPage("old title", "http://host.test/", " old words");
    const CgiResponse import = runCgi(request("mode=import&size=small", kNowhere, server));
    EXPECT_TRUE(contains(import.out, "<font color=\"blue\">Updating page host.test/</font><br>\n"))
        << import.out;
    EXPECT_TRUE(contains(import.out, "Adding page host.test/docs/intro.html")) << import.out;
    // The page count of the tail is a read: it fails, and the page says 0.
    EXPECT_TRUE(contains(import.out, pageTail(0))) << import.out;
    EXPECT_TRUE(contains(import.err, "Connection failed: ")) << import.err;
    EXPECT_EQ((Rows{{"http://host.test/"}, {"http://host.test/docs/intro.html"}}),
              db.rows("select url from pages order by id"));

    // The crawl follows the links it reads back from the stored page: three pages only when
    // that read goes to the write host too.
    LighttpdSite site(crawlerFixtures() + "/site");
    TempDir copies;
    CgiRequest crawl = addPagePost(addPageForm("http://" + site.hostText() + "/index.html", "3"),
                                   copies.path() + "/");
    crawl.environment.push_back({"VORNIK_DB_HOST", kNowhere});
    crawl.environment.push_back({"VORNIK_DB_WRITE_HOST", server});
    const CgiResponse crawled = runCgi(crawl);
    EXPECT_TRUE(contains(crawled.out, "<font size=5 color=red>Added 3 Pages in ")) << crawled.out;
    EXPECT_FALSE(contains(crawled.out, "Not enough pages")) << crawled.out;
    EXPECT_EQ("5", db.value("select count(*) from pages"));

    // Read modes go to the read host even though the write host answers.
    for (const std::string query :
         {"", "mode=showpages", "mode=search&find=fixture&start=0&end=9", "mode=linksto=1"}) {
        SCOPED_TRACE(query);
        const CgiResponse response = runCgi(request(query, kNowhere, server));
        EXPECT_TRUE(contains(response.err, "Connection failed: ")) << response.err;
        EXPECT_FALSE(contains(response.out, "http://host.test/")) << response.out;
    }

    const CgiResponse reset = runCgi(request("mode=dbreset", kNowhere, server));
    EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), reset.out);
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    EXPECT_EQ("0", db.value("select count(*) from words"));
}

TEST_F(WriteHostTest, AWriteHostThatIsDownFailsTheChangesWhileReadsGoOn) {
    db.addPage("kept", "http://host/kept.html", " kept words");
    db.addWord("kept", 1, 1);
    const Rows before = allRows();

    struct Case {
        std::string query;
        std::string expectedOut;
    };
    const Case cases[] = {
        {"mode=import&size=small", responseStart() + pageHead("Vornik Import", false, false) +
                                       logoLine() + responseEnd() +
                                       "not connected to the database"},
        {"mode=dbreset", responseStart() + responseEnd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const CgiResponse response = runCgi(request(c.query, server, kNowhere));
        EXPECT_EQ(c.expectedOut, response.out);
        EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
        EXPECT_EQ(before, allRows());
    }

    for (const std::string query : {"mode=search&find=kept&start=0&end=9", "mode=showpages"}) {
        SCOPED_TRACE(query);
        const CgiResponse response = runCgi(request(query, server, kNowhere));
        EXPECT_TRUE(contains(response.out, "http://host/kept.html")) << response.out;
        EXPECT_EQ("", response.err);
    }
    EXPECT_EQ(responseStart() + homePage(false, 1) + responseEnd(),
              runCgi(request("", server, kNowhere)).out);
}
