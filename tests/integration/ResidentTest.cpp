// Requests that a resident process could get wrong and a CGI process cannot: one request
// leaving something behind for the next. They run by the test run's route, so the CGI run shows
// the expectations are the program's own.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/Settings.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

class ResidentTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    // The home page as a fresh CGI process and the test's route show it, with `count` pages.
    void expectWholeHomePage(int count, const CgiRequest& request = CgiRequest()) {
        const CgiResponse response = runCgi(request);
        EXPECT_EQ(responseStart() + homePage(false, count) + responseEnd(), response.out);
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
    }

    // Ends the program's open connections, as a server restart would. One that a finished CGI
    // process was closing may be gone before its KILL reaches the server.
    void killProgramConnections() {
        const unsigned int kNoSuchThread = 1094;  // ER_NO_SUCH_THREAD
        for (const auto& row : db.rows("select id from information_schema.processlist where "
                                       "id <> connection_id() and user = 'vornik'")) {
            try {
                db.execute("kill " + row[0]);
            } catch (const mysqlpp::BadQuery& error) {
                if (error.errnum() != kNoSuchThread) throw;
            }
        }
    }

    TestDb db;
};

CgiRequest get(const std::string& query) {
    CgiRequest request;
    request.query = query;
    return request;
}

CgiRequest post(const std::string& query, const std::string& body) {
    CgiRequest request;
    request.query = query;
    request.method = "POST";
    request.body = body;
    return request;
}

// The output with the search's time taken masked, standard error and the exit status.
std::string describe(const CgiResponse& response) {
    return maskSearchTime(response.out) + "\n--- stderr:\n" + response.err +
           "\n--- status: " + std::to_string(response.exitStatus);
}

}  // namespace

TEST_F(ResidentTest, ReadOnlyPagesAreTheSameBytesBothWays) {
    const int cat = db.addPage("Cat &amp; co", "http://zoo.test/cat.html", "", "http://zoo.test/;x;");
    const int dog = db.addPage("Dog", "http://zoo.test/dog.html", "", "http://zoo.test/cat.html;");
    for (int i = 0; i < 12; ++i) {
        db.addWord("cat", db.addPage("p" + std::to_string(i), "http://zoo.test/" + std::to_string(i)), i);
    }
    db.addWord("cat", cat, 20);
    db.addWord("dog", dog, 2);
    db.addWord("dog", cat, 1);
    const std::vector<CgiRequest> requests = {
        get(""),
        get("mode=search&find=cat&start=10&end=20"),
        get("mode=search&find=%22cat%22&start=0&end=9"),
        post("mode=search", "T1=dog+cat&search=Search"),
        post("mode=search", "T1=sel%25"),
        get("mode=showpages"),
        get("mode=linksto=" + std::to_string(cat)),
        get("mode=linksfrom=" + std::to_string(dog)),
        get("mode=linksfrom=99999"),
        get("mode=linksto='"),
        get("mode=addpage"),
        get("mode=search&find="),
        unreachableDatabase(""),
        unreachableDatabase("mode=showpages"),
    };
    for (const CgiRequest& request : requests) {
        SCOPED_TRACE(request.method + " " + request.query + " " + request.body);
        const std::string cgi = describe(runCgi(request, CgiRoute::Process));
        EXPECT_EQ(cgi, describe(runCgi(request, CgiRoute::Resident)));
        // Again, on the connections and state the first answer left behind.
        EXPECT_EQ(cgi, describe(runCgi(request, CgiRoute::Resident)));
    }
}

TEST_F(ResidentTest, AFailedRequestLeavesTheNextOneWhole) {
    const int page = db.addPage("Here", "http://host/here");
    db.addWord("cat", page, 5);
    db.addWord("cat", 99, 3);  // no such page: the listing fails at this row, inside the body
    const std::string failed = maskSearchTime(getPage("mode=search&find=cat").out);
    EXPECT_EQ(responseStart() + pageHead("Vornik Search Results for cat", false, false) +
                  resultsHeader("cat", 0, 2, 2) +
                  wordBlock(page, "Here", "http://host/here", 5, "cat") + responseEnd() +
                  "end of results",
              failed);
    expectWholeHomePage(1);

    // The count under the page fails after the options panel, inside the body.
    db.execute("drop table pages");
    EXPECT_NE(std::string::npos, getPage("").out.find("Table &#39;vornik.pages&#39; doesn&#39;t exist"));
    db.recreateTables();
    expectWholeHomePage(0);
}

TEST_F(ResidentTest, FormEntriesAndSearchRangeDoNotReachTheNextRequest) {
    const int page = db.addPage("Zebra", "http://host/zebra");
    db.addWord("zebra", page, 4);
    const std::string empty = maskSearchTime(runCgi(get("mode=search"), CgiRoute::Process).out);
    EXPECT_NE(std::string::npos, maskSearchTime(postForm("mode=search", "T1=zebra").out)
                                     .find(resultsHeader("zebra", 0, 1, 1)));
    EXPECT_NE(std::string::npos,
              maskSearchTime(getPage("mode=search&find=zebra&start=0&end=1").out)
                  .find(resultsHeader("zebra", 0, 1, 1)));
    // Neither the posted text nor the range of the requests before shows.
    EXPECT_EQ(empty, maskSearchTime(getPage("mode=search").out));
    EXPECT_EQ(empty, maskSearchTime(postForm("mode=search", "").out));
}

TEST_F(ResidentTest, ADatabaseThatGoesAwayAndComesBack) {
    // The program reaches the database through a link that the test removes and puts back; the
    // connections already open are killed, as a server restart would end them.
    TempDir dir;
    const std::string link = dir.path() + "/mysqld.sock";
    const std::string target = readSettings().host;
    ASSERT_EQ('/', target[0]) << "the test database listens on a Unix socket";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    CgiRequest request;
    request.environment = {{"VORNIK_DB_HOST", link}};
    db.addPage("one", "http://host/1");
    expectWholeHomePage(1, request);

    ASSERT_EQ(0, unlink(link.c_str()));
    killProgramConnections();
    const CgiResponse cgi = runCgi(request, CgiRoute::Process);
    EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(), cgi.out);
    EXPECT_EQ(0u, cgi.err.find("Connection failed: ")) << cgi.err;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("request during the outage " + std::to_string(attempt));
        const CgiResponse during = runCgi(request);
        EXPECT_EQ(cgi.out, during.out);
        EXPECT_EQ(cgi.err, during.err);
    }

    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    expectWholeHomePage(1, request);
    // A connection the server ends while it is idle in the pool (wait_timeout, KILL).
    killProgramConnections();
    expectWholeHomePage(1, request);
}

TEST_F(ResidentTest, ALyingContentLengthEndsOnlyItsOwnRequest) {
    const int page = db.addPage("Zebra", "http://host/zebra");
    db.addWord("zebra", page, 4);
    struct Case {
        const char* what;
        std::string contentLength;
        bool refused;  // with the refusal page; else the search of the first bytes, "T1=z"
    };
    const Case cases[] = {
        {"longer than the body", "100", true},
        {"shorter than the body", "4", false},
        {"not a number", "many", true},
        {"negative", "-5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiRequest request = post("mode=search", "T1=zebra&search=Search");
        request.environment = {{"CONTENT_LENGTH", c.contentLength}};
        const CgiResponse cgi = runCgi(request, CgiRoute::Process);
        EXPECT_EQ(describe(cgi), describe(runCgi(request)));
        EXPECT_EQ(c.refused, cgi.out.find("<title>Vornik: Request Refused</title>") != std::string::npos)
            << cgi.out;
        EXPECT_EQ(0, cgi.exitStatus);
        expectWholeHomePage(1);
    }
}

TEST_F(ResidentTest, AClientThatGoesAwayMidAnswerLeavesTheProcessServing) {
    // A listing far longer than the socket buffers, so the process is still writing it when the
    // client has gone.
    db.execute("insert into pages (name,url,filecontents,referers) select concat('page ', seq, "
               "repeat('x', 200)), concat('http://host/', seq), '', '' from seq_1_to_8000");
    const CgiRequest listing = get("mode=showpages");
    const int pid = residentPid(listing);
    EXPECT_EQ(responseStart(), abandonResidentRequest(listing, responseStart().size()));
    const CgiResponse after = runCgi(get(""), CgiRoute::Resident);
    EXPECT_EQ(responseStart() + homePage(false, 8000) + responseEnd(), after.out);
    EXPECT_EQ("", after.err);
    EXPECT_EQ(pid, residentPid(listing));
    EXPECT_EQ(0, kill(pid, 0)) << "the resident process is gone";
}

TEST_F(ResidentTest, ManyRequestsInARowAreServedByOneProcess) {
    const int page = db.addPage("Zebra", "http://host/zebra");
    db.addWord("zebra", page, 4);
    const CgiRequest search = get("mode=search&find=zebra&start=0&end=9");
    const std::string expected = maskSearchTime(runCgi(search, CgiRoute::Process).out);
    const int pid = residentPid(search);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_EQ(expected, maskSearchTime(runCgi(search, CgiRoute::Resident).out));
    }
    EXPECT_EQ(pid, residentPid(search));
}

// Whether `done` comes true within a few seconds.
bool comesTrue(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        usleep(10000);
    }
    return done();
}

// A change runs in a child process of its own. Its end must not cost a connection that the
// process has accepted and whose request is still on its way, and it leaves no process behind.
TEST_F(ResidentTest, AChangeEndingLeavesAWaitingConnectionServedAndNoProcessBehind) {
    TempDir copies;
    const CgiRequest crawl = addPagePost(addPageForm("http://127.0.0.1:1/", "1"), copies.path() + "/");
    const int pid = residentPid(crawl);
    int waiting = -1;
    const CgiResponse changed = runResidentWithBodyHeld(crawl, [&] {
        ASSERT_TRUE(comesTrue([&] { return !childrenOf(pid).empty(); }))
            << "the change was not handed to a child";
        waiting = connectToResident(crawl);
        // Time for the process to accept the connection and wait for its first bytes.
        usleep(100000);
    });
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(0, changed.exitStatus) << changed.err;
    EXPECT_TRUE(comesTrue([&] { return childrenOf(pid).empty(); })) << "a change child is left";
    CgiRequest home = get("");
    home.environment = crawl.environment;
    EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(), sendFastCgiRequest(waiting, home));
}
