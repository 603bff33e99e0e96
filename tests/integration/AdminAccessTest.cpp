// Who may change the index: hostile requests against the program run as CGI.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Must match the program's output byte for byte, including the escaped apostrophe.
const std::string kOtherSite =
    "<p><font color=\"red\">the index is changed only from this site&#39;s own pages, and this "
    "request comes from another site</font></p>";

std::string notAdmin(const std::string& addressHtml) {
    // The address is inserted as given, so the caller passes it in the escaped form the page
    // should show.
    return "<p><font color=\"red\">only an administrator may change the index, and this request "
           "comes from " +
           addressHtml + "</font></p>";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class AdminAccessTest : public testing::Test {
protected:
    void SetUp() override {
        // One page and one word are stored so that a reset or import that slips through changes
        // rows. The page gets id 1, which the browsing test asks for.
        db.recreateTables();
        db.addPage("Kept", "http://host/kept.html", " kept");
        db.addWord("kept", 1, 1);
    }

    Rows allRows() {
        // Both queries are ordered, so two snapshots of unchanged tables compare equal. Word rows
        // are appended after the page rows, which makes one vector cover both tables.
        Rows rows = db.rows("select id,name,url,filecontents,referers from pages order by id");
        const Rows words = db.rows("select word,page,count from words order by page,id");
        rows.insert(rows.end(), words.begin(), words.end());
        return rows;
    }

    TestDb db;
};

}  // namespace

TEST_F(AdminAccessTest, ChangesFromOutsideOrAnotherSiteAreRefusedAndChangeNothing) {
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n<title>x</title> crawled words"}});
    TempDir copies;
    // Taken once before the loop and compared after every case, so a change made by one request
    // cannot become the basis for the next.
    const Rows before = allRows();
    // Lies in a range reserved for documentation, so it is neither loopback nor a real visitor.
    const std::string outside = "203.0.113.9";
    const Environment fromOutside = {{"REMOTE_ADDR", outside}};
    // This and the next two environments carry one sign of a foreign site each. They leave the
    // remote address at the test default, which is loopback, so the refusal can only come from the
    // site check.
    const Environment crossSite = {{"HTTP_SEC_FETCH_SITE", "cross-site"},
                                   {"HTTP_HOST", "127.0.0.1:8080"}};
    const Environment otherOrigin = {{"HTTP_ORIGIN", "http://evil.example"},
                                     {"HTTP_HOST", "127.0.0.1:8080"}};
    const Environment otherReferer = {{"HTTP_REFERER", "http://evil.example/a.html"},
                                      {"HTTP_HOST", "127.0.0.1:8080"}};
    const std::string crawlForm = addPageForm("http://" + server.hostText() + "/", "2");

    struct Case {
        std::string what;
        std::string query;
        std::string body;  // posted when not empty
        Environment environment;
        std::string refusal;
        std::string before;  // a page title the response must show before the refusal, or ""
    };
    // Some queries name two modes, such as search followed by dbreset: the open part runs and
    // writes its page, and only the change is refused. A missing address is reported as unknown,
    // and markup in it is escaped. A foreign site is refused even with a logged-in user, so a
    // login does not override that check. Setting VORNIK_ADMIN_FROM replaces the default, after
    // which loopback is refused too.
    const Case cases[] = {
        {"reset from outside", "mode=dbreset", "", fromOutside, notAdmin(outside), ""},
        {"search, then reset, from outside", "mode=searchdbreset", "", fromOutside,
         notAdmin(outside), "<title>Vornik Search Results for "},
        {"listing, then import, from outside", "mode=showpagesimport", "", fromOutside,
         notAdmin(outside), "<title>Vornik Display Indexed Pages</title>"},
        {"import from outside", "mode=import&size=small", "", fromOutside, notAdmin(outside), ""},
        {"add page form from outside", "mode=addpage", "", fromOutside, notAdmin(outside), ""},
        {"crawl from outside", "mode=addpage", crawlForm, fromOutside, notAdmin(outside), ""},
        {"no remote address", "mode=dbreset", "", {{"REMOTE_ADDR", ""}},
         notAdmin("an unknown address"), ""},
        {"markup as the address", "mode=dbreset", "", {{"REMOTE_ADDR", "<i>&"}},
         notAdmin("&lt;i&gt;&amp;"), ""},
        {"cross-site reset", "mode=dbreset", "", crossSite, kOtherSite, ""},
        {"cross-site crawl", "mode=addpage", crawlForm, crossSite, kOtherSite, ""},
        {"reset posted from another origin", "mode=dbreset", "x=1", otherOrigin, kOtherSite, ""},
        {"import linked from another site", "mode=import&size=small", "", otherReferer,
         kOtherSite, ""},
        {"cross-site even for an authenticated user", "mode=dbreset", "",
         {{"REMOTE_USER", "admin"}, {"HTTP_SEC_FETCH_SITE", "cross-site"}}, kOtherSite, ""},
        {"loopback when only authenticated users may", "mode=dbreset", "",
         {{"VORNIK_ADMIN_FROM", "none"}}, notAdmin("127.0.0.1"), ""},
        {"address outside the configured range", "mode=dbreset", "",
         {{"VORNIK_ADMIN_FROM", "10.0.0.0/8"}}, notAdmin("127.0.0.1"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiRequest request;
        request.query = c.query;
        // A body turns the request into a POST; the reset case sends x=1 for no other purpose.
        if (!c.body.empty()) {
            request.method = "POST";
            request.body = c.body;
        }
        request.environment = c.environment;
        // Added after the assignment above, which would otherwise overwrite it. An import that got
        // through would read from this fixture directory.
        request.environment.push_back({"VORNIK_IMPORT_DIR", fixturesDirectory() + "/indexer/site/"});
        const CgiResponse response = runCgi(request);
        if (c.before.empty()) {
            // When the change is the only action, the refusal is the whole content: no page head
            // or tail is written around it.
            EXPECT_EQ(responseStart() + c.refusal + "\n" + responseEnd(), response.out);
        } else {
            const size_t title = response.out.find(c.before);
            const size_t refusal = response.out.find(c.refusal + "\n");
            EXPECT_NE(std::string::npos, title) << response.out;
            EXPECT_NE(std::string::npos, refusal) << response.out;
            EXPECT_LT(title, refusal);
            // The refusal follows directly on the end of the first page's body, so that page was
            // completed before the second mode was checked.
            EXPECT_TRUE(contains(response.out, "</body>" + c.refusal + "\n" + responseEnd()))
                << response.out;
        }
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
        EXPECT_EQ(before, allRows());
    }
    // The crawl has to be refused before any fetch; a check made only when storing would already
    // have contacted the server.
    EXPECT_EQ(0u, server.connectionCount());
    EXPECT_EQ(std::vector<std::string>{}, entriesUnder(copies.path()));
}

TEST_F(AdminAccessTest, AdministratorsMayChangeTheIndex) {
    struct Case {
        std::string what;
        Environment environment;
    };
    // Either a login or an accepted address is enough. The configured list is separated by commas
    // with optional blanks, and the address here matches its second range. For a form of the site
    // itself, origin and referer agree with the host including the port.
    const Case cases[] = {
        {"loopback, as the tests run", {}},
        {"IPv6 loopback", {{"REMOTE_ADDR", "::1"}}},
        {"authenticated from outside", {{"REMOTE_USER", "admin"}, {"REMOTE_ADDR", "203.0.113.9"}}},
        {"authenticated when only they may",
         {{"REMOTE_USER", "admin"}, {"VORNIK_ADMIN_FROM", "none"}}},
        {"from a configured range",
         {{"REMOTE_ADDR", "192.168.7.20"}, {"VORNIK_ADMIN_FROM", "10.0.0.0/8, 192.168.7.0/24"}}},
        {"posted from the site's own form",
         {{"HTTP_SEC_FETCH_SITE", "same-origin"},
          {"HTTP_ORIGIN", "http://127.0.0.1:8080"},
          {"HTTP_REFERER", "http://127.0.0.1:8080/vornik.exe"},
          {"HTTP_HOST", "127.0.0.1:8080"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round emptied the table, so a new row is needed; otherwise a reset that did
        // nothing would still leave a count of 0.
        db.addPage("Extra", "http://host/extra.html");
        CgiRequest request;
        request.query = "mode=dbreset";
        request.environment = c.environment;
        const CgiResponse response = runCgi(request);
        EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), response.out);
        EXPECT_EQ("0", db.value("select count(*) from pages"));
    }
}

TEST_F(AdminAccessTest, SearchAndBrowsingStayOpenToAll) {
    // Combines a foreign address with two signs of a foreign site, so reading must depend on
    // neither check.
    const Environment hostile = {{"REMOTE_ADDR", "203.0.113.9"},
                                 {"HTTP_SEC_FETCH_SITE", "cross-site"},
                                 {"HTTP_ORIGIN", "http://evil.example"}};
    for (const std::string query :
         {"mode=search&find=kept&start=0&end=9", "mode=showpages", "mode=linksfrom=1", ""}) {
        SCOPED_TRACE(query);
        CgiRequest plain;
        plain.query = query;
        CgiRequest fromOutside = plain;
        fromOutside.environment = hostile;
        const CgiResponse response = runCgi(fromOutside);
        // Both runs must give the same page; the search time is masked because it differs between
        // them.
        EXPECT_EQ(maskSearchTime(runCgi(plain).out), maskSearchTime(response.out));
        // Equality alone would also hold if both requests were refused, so the red text of a
        // refusal is ruled out as well.
        EXPECT_FALSE(contains(response.out, "font color=\"red\"")) << response.out;
    }
}
