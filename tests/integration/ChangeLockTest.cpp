// One import, crawl or reset at a time: the named lock, in this process and between real runs of
// the program.
#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/ChangeLock.h"
#include "db/Connection.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string kBusyLine =
    "<p><font color=\"red\">another import, crawl or reset is running</font></p>";

std::string fixtureSite() {
    return fixturesDirectory() + "/indexer/site/";
}

CgiRequest importRequest(const std::string& query, const std::string& directory) {
    CgiRequest request;
    request.query = query;
    request.environment = {{"VORNIK_IMPORT_DIR", directory}};
    return request;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ChangeLockTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    // The id of the connection that holds the lock, "0" while none does.
    std::string holder() {
        return db.value(std::string("select coalesce(is_used_lock(") + kChangeLockName + "),0)");
    }

    // Waits until some connection holds the lock; false after 20 s.
    bool waitForHolder() {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (holder() != "0") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until a run has ended or waits for the locked tables beside the first run; false
    // after 20 s.
    bool waitForSecondRun(std::future<CgiResponse>& run) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (run.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                return true;
            }
            const std::string waiting = db.value(
                "select count(*) from information_schema.processlist "
                "where state like 'Waiting for table%'");
            if (waiting == "2") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    Rows allRows() {
        Rows rows = db.rows("select id,name,url,filecontents,referers from pages order by id");
        const Rows words = db.rows("select word,page,count from words order by page,id");
        rows.insert(rows.end(), words.begin(), words.end());
        return rows;
    }

    TestDb db;
};

}  // namespace

TEST_F(ChangeLockTest, OneHolderAtATimeAndReleasedAlsoWhenAnExceptionPasses) {
    const std::unique_ptr<mysqlpp::Connection> first = openConnection();
    const std::unique_ptr<mysqlpp::Connection> second = openConnection();
    {
        const ChangeLock lock(*first);
        EXPECT_FALSE(lock.busy());
        EXPECT_EQ(std::to_string(first->thread_id()), holder());
        const ChangeLock other(*second);
        EXPECT_TRUE(other.busy());
        EXPECT_EQ(std::to_string(first->thread_id()), holder());  // the refused one freed nothing
    }
    EXPECT_EQ("0", holder());

    // The connection stays open, as a pooled one would: the lock must not stay with it.
    try {
        const ChangeLock lock(*second);
        ASSERT_FALSE(lock.busy());
        throw std::runtime_error("statement failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ("0", holder());
    EXPECT_FALSE(ChangeLock(*first).busy());
}

TEST_F(ChangeLockTest, AChangeRunningElsewhereInTheProcessMakesEveryLockBusy) {
    const std::unique_ptr<mysqlpp::Connection> connection = openConnection();
    ChangeLock::setChangeRunsElsewhere(true);
    {
        // Busy before the child that runs the change has taken the server's lock.
        const ChangeLock lock(*connection);
        EXPECT_TRUE(lock.busy());
        EXPECT_EQ(kChangeLockBusy, lock.refusal());
        EXPECT_EQ("0", holder());
    }
    ChangeLock::setChangeRunsElsewhere(false);
    const ChangeLock lock(*connection);
    EXPECT_FALSE(lock.busy());
    EXPECT_EQ(std::to_string(connection->thread_id()), holder());
}

TEST_F(ChangeLockTest, ChangesWaitForTheHolderWhileSearchAndBrowsingDoNot) {
    db.addPage("kept", "http://host/kept.html", " kept words");
    db.addWord("kept", 1, 1);
    const Rows before = allRows();
    LighttpdSite site(crawlerFixtures() + "/site");
    TempDir crawlCopies;
    const ChangeLock held(db.connection());
    ASSERT_FALSE(held.busy());

    struct Case {
        std::string what;
        CgiRequest request;
        std::string expectedOut;  // "" when only the busy line is checked
    };
    const std::string importPageStart =
        responseStart() + pageHead("Vornik Import", false, false) + logoLine();
    const Case cases[] = {
        {"small import", importRequest("mode=import&size=small", fixtureSite()),
         importPageStart + kBusyLine + "\n" + pageTail(1) + responseEnd()},
        {"large import", importRequest("mode=import&size=large", fixtureSite()),
         importPageStart + kBusyLine + "\n" + pageTail(1) + responseEnd()},
        {"reset", importRequest("mode=dbreset", fixtureSite()),
         responseStart() + kBusyLine + "\n" + responseEnd()},
        {"crawl",
         addPagePost(addPageForm("http://" + site.hostText() + "/index.html", "3"),
                     crawlCopies.path() + "/"),
         ""},
        {"search then reset", importRequest("mode=searchdbreset", fixtureSite()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResponse response = runCgi(c.request);
        if (!c.expectedOut.empty()) {
            EXPECT_EQ(c.expectedOut, response.out);
        }
        EXPECT_TRUE(contains(response.out, kBusyLine + "\n")) << response.out;
        EXPECT_FALSE(contains(response.out, "Crawling from")) << response.out;
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
        EXPECT_EQ(before, allRows());
    }
    EXPECT_EQ(std::vector<std::string>{}, entriesUnder(crawlCopies.path()));

    // Reading is not held up.
    for (const std::string query : {"mode=search&find=kept&start=0&end=9", "mode=showpages"}) {
        SCOPED_TRACE(query);
        const CgiResponse response = getPage(query);
        EXPECT_TRUE(contains(response.out, "http://host/kept.html")) << response.out;
        EXPECT_FALSE(contains(response.out, kBusyLine));
    }
}

TEST_F(ChangeLockTest, TwoRunsAtOnceChangeTheIndexOnce) {
    struct Case {
        std::string what;
        std::string secondQuery;
    };
    const Case cases[] = {
        {"small import twice", "mode=import&size=small"},
        {"large import during a small one", "mode=import&size=large"},
        {"reset during an import", "mode=dbreset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.recreateTables();
        db.addPage("kept", "http://host.test/", " kept");  // updated by the small import
        std::future<CgiResponse> first;
        std::future<CgiResponse> second;
        {
            // Both tables locked for writing: the first run takes the change lock, then waits at
            // its first statement, so the second one surely starts while the first is running.
            TestDb blocker;
            blocker.execute("lock tables pages write, words write");
            first = std::async(std::launch::async, [] {
                return runCgi(importRequest("mode=import&size=small", fixtureSite()));
            });
            ASSERT_TRUE(waitForHolder());
            second = std::async(std::launch::async, [&c] {
                CgiRequest request = importRequest(c.secondQuery, fixtureSite());
                // A setting spelled out at its default: through the resident route this request
                // goes to a second process, as a FastCGI server runs several, rather than
                // waiting behind the first one in the same process.
                request.environment.emplace_back("VORNIK_SEARCH_TIME_LIMIT", "10");
                return runCgi(request);
            });
            // The second run turns away before any statement on the tables; its page count
            // then waits for the tables like the first run. A fixed pause here was too short
            // for a slow start under load.
            ASSERT_TRUE(waitForSecondRun(second));
            blocker.execute("unlock tables");
        }
        const CgiResponse firstResponse = first.get();
        const CgiResponse secondResponse = second.get();
        EXPECT_FALSE(contains(firstResponse.out, kBusyLine)) << firstResponse.out;
        EXPECT_TRUE(contains(secondResponse.out, kBusyLine + "\n")) << secondResponse.out;
        EXPECT_FALSE(contains(secondResponse.out, "Adding page")) << secondResponse.out;
        EXPECT_FALSE(contains(secondResponse.out, "Updating page")) << secondResponse.out;
        EXPECT_FALSE(contains(secondResponse.out, "Db Reset Complete")) << secondResponse.out;

        // Exactly what one small import leaves: one row per address, the common words once.
        EXPECT_EQ((Rows{{"http://host.test/"}, {"http://host.test/docs/intro.html"}}),
                  db.rows("select url from pages order by id"));
        EXPECT_EQ("4", db.value("select count(*) from words where page=0"));
        EXPECT_EQ("0", holder());
    }
}

TEST_F(ChangeLockTest, ALostConnectionStopsTheImportWithAnHonestCount) {
    TempDir temp;
    const int kPages = 3000;
    std::string list;
    for (int i = 0; i < kPages; ++i) {
        const std::string name = "h/p" + std::to_string(i) + ".html";
        list += name + "\n";
        writeImportFile(temp.path(), name,
                        "<title>page " + std::to_string(i) + "</title> alpha beta gamma delta " +
                            std::to_string(i));
    }
    writeImportFile(temp.path(), "commonwords.html", "the");
    writeImportFile(temp.path(), "table_large.txt", list);

    std::future<CgiResponse> run = std::async(std::launch::async, [&temp] {
        return runCgi(importRequest("mode=import&size=large", temp.path()));
    });
    ASSERT_TRUE(waitForHolder());
    const std::string importer = holder();
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (std::stoi(db.value("select count(*) from pages")) > 20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    db.execute("kill connection " + importer);
    const CgiResponse response = run.get();

    const std::vector<std::string> lines = splitLines(response.out);
    const std::string stopLine =
        "<font size=5 color=red>The connection to the database is lost: stopped here.</font><br>";
    size_t stop = 0;
    int stopLines = 0;
    int added = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == stopLine) {
            stop = i;
            ++stopLines;
        }
        if (lines[i].rfind("<font color=\"green\">Adding page", 0) == 0) ++added;
        EXPECT_FALSE(contains(lines[i], "failed to open")) << lines[i];
    }
    ASSERT_EQ(1, stopLines) << response.out;
    ASSERT_GT(stop, 0u);
    // The failing statement's message comes before it; the timing line right after it.
    EXPECT_EQ(0u, lines[stop - 1].rfind("<font color=\"red\">", 0)) << lines[stop - 1];

    // The count is what was stored with its words. A page whose store the loss cut short is
    // named on the page, as stored without its words (or perhaps stored, when the connection
    // went while the server was storing it); those are left out of the count.
    std::vector<std::string> named;
    for (const std::string& line : lines) {
        const std::string start = "<font color=\"red\">";
        const size_t blank = line.find(' ', start.size());
        if (line.rfind(start, 0) == 0 && contains(line, " stored without its words")) {
            named.push_back("http://" + line.substr(start.size(), blank - start.size()));
        }
    }
    EXPECT_LE(named.size(), 1u);
    // A run whose commit the loss cut short names its pages as perhaps not stored: the server
    // may have finished the commit. They are left out of the count too.
    std::vector<std::string> unsure;
    for (const std::string& line : lines) {
        const std::string start = "<font color=\"red\">";
        const size_t blank = line.find(' ', start.size());
        if (line.rfind(start, 0) == 0 && contains(line, " is perhaps not stored: ")) {
            unsure.push_back("http://" + line.substr(start.size(), blank - start.size()));
        }
    }
    int stored = 0;
    for (const auto& row : db.rows("select url,(select count(*) from words where page=pages.id) "
                                   "from pages")) {
        const bool isNamed = std::find(named.begin(), named.end(), row[0]) != named.end();
        const bool isUnsure = std::find(unsure.begin(), unsure.end(), row[0]) != unsure.end();
        if (row[1] == "0") {
            EXPECT_TRUE(isNamed) << row[0] << " has no words and is not named";
        } else if (!isNamed && !isUnsure) {
            ++stored;
        }
    }
    EXPECT_TRUE(isTimingLine(lines.at(stop + 1), stored)) << lines.at(stop + 1);
    EXPECT_GE(stored, 20);
    EXPECT_LT(stored, kPages);
    EXPECT_EQ(0, response.exitStatus);
}
