/*
 * Runs the program as a CGI process and checks its add page mode, from the empty form to a
 * finished crawl. Each test starts with fresh tables, sends a request through getPage, post or
 * runCgi, and compares the response with text put together from the shared page pieces. Local
 * servers supply the pages to crawl, or an unused port makes fetching fail. The database is then
 * read directly to see what was really stored, since the page alone would not prove it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

// clang-format off
const char kForm[] =
    "<form method=\"POST\" action=\"vornik.exe?mode=addpage\">\n"
    "<table border=\"0\" width=\"100%\" id=\"addPage\">\n"
    "\t<tr>\n"
    "\t\t<td width=\"42%\">\n"
    "\t\t<p align=\"center\">\n"
    "\t\t<a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"255\" height=\"158\"></a></td>\n"
    "\t</tr>\n"
    "\t<tr>\n"
    "\t\t<td width=\"42%\">\n"
    "\t\t<p align=\"center\"><font face=\"Comic Sans MS\" size=\"5\">Add/Update Page</font></td>\n"
    "\t</tr>\n"
    "\t<tr>\n"
    "\t\t<td width=\"42%\">\n"
    "\t\t<p align=\"center\">Base URL: <input type=\"text\" name=\"urltopage\" size=\"64\"></td>\n"
    "\t</tr>\n"
    "\t<tr>\n"
    "\t\t<td width=\"42%\">\n"
    "\t\t<p align=\"center\">Number of Pages to crawl:\n"
    "\t\t<input type=\"text\" name=\"pages\" size=\"20\"></td>\n"
    "\t</tr>\n"
    "\t<tr>\n"
    "\t\t<td width=\"42%\">\n"
    "\t\t<p align=\"center\"><input type=\"submit\" value=\"Search\" name=\"search\"></td>\n"
    "\t</tr>\n"
    "</table>\n"
    "</form>\n";

// Comes straight after the page head of a crawl; a notice about the page count or the first
// progress line follows it.
const char kCrawlParagraph[] =
    "\t\t<p align=\"center\">\n"
    "\t\t<a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"255\" height=\"158\"></a><br>\n";
// clang-format on

std::string formPage(int pageCount) {
    // The form is compared as a whole response, so the page count in the tail must match the rows
    // in the database.
    return responseStart() + pageHead("Vornik Version->Add Page", true, true) + kForm +
           pageTail(pageCount) + responseEnd();
}

std::string crawlPageStart(const std::string& titleHtml) {
    // The title goes in as it is, so a caller has to pass it already escaped. The tail is left out
    // because progress lines of varying content come next.
    return responseStart() + pageHead("Vornik Version->Adding Page : " + titleHtml, true, true) +
           kCrawlParagraph;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare shortens the range to the end of the text, so a text shorter than the prefix is
    // unequal and gives false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

class AddPageTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    CgiResponse post(const std::string& body) {
        // Hands the program this test's own temporary directory, with the trailing slash, as its
        // import directory.
        return runCgi(addPagePost(body, import.path() + "/"));
    }

    TestDb db;
    TempDir import;
};

}  // namespace

TEST_F(AddPageTest, LinkEmptyPostAndTheWordAddpageShowTheForm) {
    db.addPage("one", "http://host/1");
    EXPECT_EQ(formPage(1), getPage("mode=addpage").out);
    EXPECT_EQ(formPage(1), getPage("mode=addpage&extra=1").out);
    // A post without any field has no entry to compare.
    EXPECT_EQ(formPage(1), post("").out);
    // The word addpage in the address field asks for the form again, so nothing is crawled
    // although the count says 3.
    EXPECT_EQ(formPage(1), post(addPageForm("addpage", "3")).out);
    EXPECT_EQ("1", db.value("select count(*) from pages"));
}

TEST_F(AddPageTest, PostCrawlsInsideTheFrame) {
    LighttpdSite site(crawlerFixtures() + "/site");
    const std::string url = "http://" + site.hostText() + "/b.htm";
    // The count includes the start page: with 1, only b.htm itself is stored, although the
    // progress line speaks of 1 other pages.
    const CgiResponse response = post(addPageForm(url, "1"));
    EXPECT_EQ("", response.err);
    EXPECT_EQ(0, response.exitStatus);
    const std::string start = crawlPageStart(url) +
                              "<font size=5 color=Green>Crawling from " + url +
                              " and looking for 1 other pages</font><br>\n" +
                              "<font color=\"green\">Adding page " + site.hostText() +
                              "/b.htm</font><br>\n";
    ASSERT_TRUE(startsWith(response.out, start)) << response.out;
    const std::string rest = response.out.substr(start.size());
    // One timing line, then the tail counting the page just stored.
    ASSERT_TRUE(startsWith(rest, "<font size=5 color=red>Added 1 Pages in ")) << rest;
    // The seconds in the timing line differ from run to run, so only its beginning is compared and
    // the rest is cut off at the line break.
    EXPECT_EQ(pageTail(1) + responseEnd(), rest.substr(rest.find('\n') + 1));
    EXPECT_EQ("page b", db.value("select name from pages"));
}

TEST_F(AddPageTest, PageCountIsReadAsAStreamReadsANumber) {
    // Nothing listens on this port, so each case can look at the announced count without any page
    // being stored.
    const std::string url = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
    struct Case {
        std::string field;
        std::string pages;
    };
    // Reading stops at the first character that does not belong to the number: 12abc gives 12, 3.5
    // gives 3 and 0x10 gives 0. Without digits the count is 0. A negative or too large number
    // becomes 10000, the cap when none is configured.
    const Case cases[] = {
        {"", "0"},          {"abc", "0"},        {"12abc", "12"},
        {" +2", "2"},       {"-1", "10000"},     {"99999999999", "10000"},
        {"3.5", "3"},       {"0x10", "0"},       {" 7 ", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pages field \"" + c.field + "\"");
        const CgiResponse response = post(addPageForm(url, c.field));
        EXPECT_NE(std::string::npos,
                  response.out.find("<font size=5 color=Green>Crawling from " + url +
                                    " and looking for " + c.pages + " other pages</font><br>\n"))
            << response.out;
        // pages 0 fetches nothing and so never runs out of addresses.
        EXPECT_EQ(c.pages != "0", response.out.find("<h1>Not enough pages") != std::string::npos);
        // No page could be fetched in any case, so the tail counts 0 and the response still ends
        // normally.
        EXPECT_NE(std::string::npos, response.out.find(pageTail(0) + responseEnd()));
    }
}

TEST_F(AddPageTest, CountsThatAreNoPlainNumberOrAboveTheCapAreSaidOnThePage) {
    const std::string url = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
    struct Case {
        std::string field;
        std::string notice;  // "" when there is none
        std::string pages;
    };
    const std::string notNumber = "the number of pages &quot;";
    // 25 equals the cap and passes silently, while 26 is lowered with a notice. Blanks around a
    // number are accepted, but -1 and trailing letters are called out, and the quoted field is
    // escaped.
    const Case cases[] = {
        {"3", "", "3"},
        {" 25\t", "", "25"},
        {"26", "at most 25 pages are crawled at a time: crawling 25 pages", "25"},
        {"99999999999", "at most 25 pages are crawled at a time: crawling 25 pages", "25"},
        {"-1", notNumber + "-1&quot; is not a whole number: crawling 25 pages", "25"},
        {"12abc", notNumber + "12abc&quot; is not a whole number: crawling 12 pages", "12"},
        {"<b>", notNumber + "&lt;b&gt;&quot; is not a whole number: crawling 0 pages", "0"},
        {"", notNumber + "&quot; is not a whole number: crawling 0 pages", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pages field \"" + c.field + "\"");
        CgiRequest request = addPagePost(addPageForm(url, c.field), import.path() + "/");
        // Lowers the cap from its default so that small numbers can reach it.
        request.environment.push_back({"VORNIK_CRAWL_MAX_PAGES", "25"});
        const CgiResponse response = runCgi(request);
        const std::string start = "<font size=5 color=Green>Crawling from " + url +
                                  " and looking for " + c.pages + " other pages</font><br>\n";
        const std::string notice =
            c.notice.empty() ? "" : "<p><font color=\"red\">" + c.notice + "</font></p>\n";
        // Comparing from the first byte fixes the order: page head, then the notice if there is
        // one, then the start line.
        EXPECT_TRUE(startsWith(response.out, crawlPageStart(url) + notice + start)) << response.out;
    }
}

TEST_F(AddPageTest, MinusOneCrawlsUntilTheAddressesRunOut) {
    LighttpdSite site(crawlerFixtures() + "/site");
    // The fixture site holds far fewer pages than the default cap, so the crawl ends because no
    // address is left, after 7 pages.
    const CgiResponse response =
        post(addPageForm("http://" + site.hostText() + "/index.html", "-1"));
    EXPECT_NE(std::string::npos,
              response.out.find("<h1>Not enough pages found so I stopped after adding 7 pages!</h1>"))
        << response.out;
    EXPECT_EQ("7", db.value("select count(*) from pages"));
}

TEST_F(AddPageTest, MissingCountEndsThePageWithTheError) {
    // The keyword with one more letter: the query's one entry is "addpagex", so the crawl page
    // is written, and reading the count finds no second entry.
    const CgiResponse response = getPage("mode=addpagex");
    // The frame is closed without the usual tail, and the error message comes after it.
    const std::string start = crawlPageStart("addpagex") + responseEnd();
    ASSERT_TRUE(startsWith(response.out, start)) << response.out;
    const std::string message = response.out.substr(start.size());
    // Only one word of the message is required, so its exact wording may change; the next check
    // makes sure it carries no markup.
    EXPECT_NE(std::string::npos, message.find("range")) << message;
    EXPECT_EQ(std::string::npos, message.find('<'));
    EXPECT_EQ(0, response.exitStatus);
    EXPECT_EQ("0", db.value("select count(*) from pages"));
}

TEST_F(AddPageTest, UnreachableDatabaseStopsAtTheFirstStatement) {
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nsome words"}});
    CgiRequest request =
        addPagePost(addPageForm("http://" + server.hostText() + "/", "2"), import.path() + "/");
    // A socket path that does not exist makes the connection fail, while the crawl itself can
    // still reach the scripted server.
    request.environment.push_back({"VORNIK_DB_HOST", "/nonexistent/mysqld.sock"});
    const CgiResponse response = runCgi(request);
    EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
    // The start line is already written when the first statement fails; no page is reported as
    // added, and the closing frame takes the place of the tail.
    const std::string start = crawlPageStart("http://" + server.hostText() + "/") +
                              "<font size=5 color=Green>Crawling from http://" +
                              server.hostText() + "/ and looking for 2 other pages</font><br>\n" +
                              responseEnd();
    ASSERT_TRUE(startsWith(response.out, start)) << response.out;
    EXPECT_FALSE(response.out.substr(start.size()).empty());
    EXPECT_EQ(0, response.exitStatus);

    // Without a page to store no statement runs: the page ends normally, counting 0 pages.
    request.body = addPageForm("http://" + server.hostText() + "/x.pdf", "2");
    const CgiResponse nothing = runCgi(request);
    EXPECT_NE(std::string::npos, nothing.out.find(pageTail(0) + responseEnd())) << nothing.out;
}
