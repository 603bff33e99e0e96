// A writer node and reader nodes over a primary and its replicas, as scripts/cluster.sh sets
// them up (CTest starts them before these tests and stops them after them). Each request runs the
// program with one node's config file.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/ChangeLock.h"
#include "db/ColumnText.h"
#include "db/Connection.h"
#include "db/Settings.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TempDir.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Compared with the program's answer byte for byte, so a change of wording or markup in the
// program has to be made here too.
const std::string kReadOnlyLine = std::string("<p><font color=\"red\">") +
                                  "the database server is read-only (a replica?): nothing is "
                                  "changed; imports, crawls and Clear Database need write_host "
                                  "set to the primary</font></p>";
const std::string kBusyLine =
    "<p><font color=\"red\">another import, crawl or reset is running</font></p>";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where CTest's cluster_start test runs scripts/cluster.sh start.
std::string clusterDirectory() {
    // A macro set by the build, so the path is fixed when the tests are compiled.
    return VORNIK_CLUSTER_DIR;
}

// A connection with the settings of one of the cluster's config files.
std::unique_ptr<mysqlpp::Connection> connect(const std::string& configName) {
    // Values that the config file leaves out keep the defaults of Settings.
    Settings settings;
    settings.configPath = clusterDirectory() + "/" + configName;
    std::ifstream file(settings.configPath);
    if (!file) {
        // The fixture constructor calls this, so servers that were never started show up as a
        // failed test with this hint instead of a puzzling connection error.
        throw std::runtime_error(settings.configPath +
                                 " is missing: start the servers with scripts/cluster.sh start");
    }
    applyConfigText(settings, file);
    return openConnection(settings);
}

// Returns the rows in the order the server sends them. Two results can therefore only be compared
// when the SQL fixes that order, which is why the queries below that fetch tables carry an "order
// by".
Rows rowsOf(mysqlpp::Connection& connection, const std::string& sql) {
    mysqlpp::Query query = connection.query(sql);
    // store() fetches the whole result at once, which leaves the connection free for the next
    // statement.
    const mysqlpp::StoreQueryResult result = query.store();
    Rows table;
    for (const mysqlpp::Row& row : result) {
        std::vector<std::string> columns;
        for (size_t i = 0; i < row.size(); ++i) columns.push_back(columnText(row, i));
        table.push_back(columns);
    }
    return table;
}

// For queries that yield at least one row. With an empty result at() throws std::out_of_range,
// which ends the test instead of passing an empty value on.
std::string valueOf(mysqlpp::Connection& connection, const std::string& sql) {
    return rowsOf(connection, sql).at(0).at(0);
}

void execute(mysqlpp::Connection& connection, const std::string& sql) {
    mysqlpp::Query query = connection.query(sql);
    query.execute();
}

// One snapshot of the index: first a row of five columns for each page, then a row of three
// columns for each entry in words. The size minus the number of pages is therefore the number of
// word entries, which the lock test uses.
Rows allRows(mysqlpp::Connection& connection) {
    Rows rows =
        rowsOf(connection, "select id,name,url,filecontents,referers from pages order by id");
    const Rows words = rowsOf(connection, "select word,page,count from words order by page,id");
    rows.insert(rows.end(), words.begin(), words.end());
    return rows;
}

// A small site whose pages tie on a word: 17 pages hold "tie" five times, a few more often.
void writeSite(const std::string& directory) {
    std::string list;
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "site.test/p" + std::to_string(i) + ".html";
        list += name + "\n";
        std::string text =
            "<title>Page " + std::to_string(i) + "</title> alpha tie tie tie tie tie";
        // Nothing is added up to page 17. Page 18 gets one more "tie", page 19 two and page 20
        // three, so page 20 holds the word eight times.
        for (int extra = 17; extra < i; ++extra) text += " tie";
        // The links form a ring: page 1 links to page 2, and page 20 gives 20 % 20 + 1 = 1, back
        // to the start. Page 1 is also linked to from each page through the second link.
        text += " <a href=\"p" + std::to_string(i % 20 + 1) + ".html\">next</a>";
        text += " <a href=\"p1.html\">first</a> word" + std::to_string(i);
        writeImportFile(directory, name, text);
    }
    writeImportFile(directory, "commonwords.html", "the a");
    // Both tables list the same 20 pages, so either import size would load the same site.
    writeImportFile(directory, "table_small.txt", list);
    writeImportFile(directory, "table_large.txt", list);
}

// Gives each test a fresh site directory and its own connections to the servers. The index itself
// lives in the running cluster and outlasts a test, so a test that needs known contents begins
// with importThroughWriter. The direct connections serve to look at the databases and to hold
// locks; the changes under test go through runCgi.
class ClusterTest : public testing::Test {
protected:
    ClusterTest() : primary(connect("primary.conf")) {
        writeSite(site.path());
        for (const std::string name : {"reader1.conf", "reader2.conf"}) {
            // A cluster may have been started with fewer readers, so only config files that exist
            // count. The tests that need readers assert their number themselves.
            if (std::ifstream(clusterDirectory() + "/" + name)) readerConfigs.push_back(name);
        }
        for (const std::string& name : readerConfigs) replicas.push_back(connect(name));
    }

    // A request as the node with this config file answers it.
    CgiRequest nodeRequest(const std::string& configName, const std::string& query) const {
        // Runs of the program differ only in their environment. A caller may append further
        // variables to the returned request before running it.
        CgiRequest request;
        request.query = query;
        request.environment = {{"VORNIK_CONFIG", clusterDirectory() + "/" + configName},
                               {"VORNIK_IMPORT_DIR", site.path() + "/"}};
        return request;
    }

    // Waits until every replica has applied what the primary has logged so far.
    void waitForReplicas() {
        // The position is read once, before the loop, so each replica is measured against the same
        // point even if the primary logs more in the meantime.
        const std::string position = valueOf(*primary, "select @@gtid_binlog_pos");
        for (auto& replica : replicas) {
            // master_gtid_wait returns 0 once the position has been applied and -1 after 30
            // seconds without it. The ASSERT leaves only this helper; the calling test goes on
            // with the failure recorded.
            ASSERT_EQ("0", valueOf(*replica, "select master_gtid_wait('" + position + "', 30)"))
                << "a replica did not catch up with " << position;
        }
    }

    // Empties the index through the writer node and loads the site through it.
    void importThroughWriter() {
        // The reset comes first because the index may still hold what an earlier test left. The
        // import must then report exactly 20 pages. The wait at the end lets callers read from a
        // replica straight away.
        const CgiResponse reset = runCgi(nodeRequest("writer.conf", "mode=dbreset"));
        ASSERT_TRUE(contains(reset.out, "Db Reset Complete")) << reset.out << reset.err;
        const CgiResponse import = runCgi(nodeRequest("writer.conf", "mode=import&size=small"));
        ASSERT_TRUE(contains(import.out, "Added 20 Pages in ")) << import.out << import.err;
        waitForReplicas();
    }

    TempDir site;
    std::unique_ptr<mysqlpp::Connection> primary;
    std::vector<std::string> readerConfigs;
    // Runs parallel to readerConfigs: the connection at one index belongs to the config at the
    // same index. The test that stops a server relies on this when it takes back() of both.
    std::vector<std::unique_ptr<mysqlpp::Connection>> replicas;
};

}  // namespace

// The primary's own answer is the yardstick for each query, so the test needs no stored pages. It
// catches readers that sort ties differently, see other ids or miss data.
TEST_F(ClusterTest, ReadersAnswerByteForByteAsThePrimaryDoes) {
    ASSERT_FALSE(readerConfigs.empty());
    importThroughWriter();
    // The slash in the pattern matters: '%/p1.html' matches page 1 alone, while '%1.html' would
    // also match page 11.
    const std::string first = valueOf(*primary, "select id from pages where url like '%/p1.html'");
    const std::string last = valueOf(*primary, "select id from pages where url like '%/p20.html'");
    const std::vector<std::string> queries = {
        "",
        "mode=search&find=tie&start=0&end=10",
        "mode=search&find=tie&start=10&end=20",
        "mode=search&find=alpha%20tie&start=10&end=20",
        "mode=search&find=%22tie%20tie%22",
        "mode=search&find=ti%&start=0&end=10",
        "mode=showpages",
        "mode=linksto=" + first,
        "mode=linksfrom=" + last,
    };
    // The writer node is checked as well, since it has to answer searches like the readers do.
    std::vector<std::string> nodes = readerConfigs;
    nodes.push_back("writer.conf");
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        const CgiResponse expected = runCgi(nodeRequest("primary.conf", query));
        EXPECT_EQ("", expected.err);
        // Without this check two equally broken answers, such as two error pages, would count as a
        // match.
        EXPECT_TRUE(contains(expected.out, "Searching 20 pages")) << expected.out;
        for (const std::string& node : nodes) {
            SCOPED_TRACE(node);
            const CgiResponse response = runCgi(nodeRequest(node, query));
            // The search time differs from run to run, so it is masked on both sides before the
            // comparison.
            EXPECT_EQ(maskSearchTime(expected.out), maskSearchTime(response.out));
            EXPECT_EQ("", response.err);
        }
    }

    // The two result pages of the tied word list every page once.
    const std::string both =
        runCgi(nodeRequest(readerConfigs.back(), "mode=search&find=tie&start=0&end=10")).out +
        runCgi(nodeRequest(readerConfigs.back(), "mode=search&find=tie&start=10&end=20")).out;
    // Seventeen of the 20 pages tie, so a ranking by count has to cut between positions 10 and 11
    // inside the tied group. Without a fixed order among ties, one page could appear on both
    // result pages and another on neither. The second find starts one character after the first
    // hit and must find nothing.
    for (int i = 1; i <= 20; ++i) {
        const std::string link = "<a href=\"http://site.test/p" + std::to_string(i) + ".html\">";
        const size_t at = both.find(link);
        EXPECT_NE(std::string::npos, at) << link;
        EXPECT_EQ(std::string::npos, both.find(link, at + 1)) << link;
    }
}

TEST_F(ClusterTest, ReplicasReceiveThePageTextsAndReadersShowTheSameExcerpts) {
    ASSERT_FALSE(readerConfigs.empty());
    // The reset names both settings, the import below only VORNIK_EXCERPTS. Rows in positions are
    // still expected after that import.
    CgiRequest reset = nodeRequest("writer.conf", "mode=dbreset");
    reset.environment.emplace_back("VORNIK_EXCERPTS", "yes");
    reset.environment.emplace_back("VORNIK_PHRASE_POSITIONS", "yes");
    ASSERT_TRUE(contains(runCgi(reset).out, "Db Reset Complete"));
    CgiRequest import = nodeRequest("writer.conf", "mode=import&size=small");
    import.environment.emplace_back("VORNIK_EXCERPTS", "yes");
    ASSERT_TRUE(contains(runCgi(import).out, "Added 20 Pages in "));
    waitForReplicas();
    const std::string texts = "select page, text from pagetexts order by page";
    const Rows expected = rowsOf(*primary, texts);
    // One text for each page. The count is asserted first, because two empty tables would also
    // compare as equal.
    ASSERT_EQ(20u, expected.size());
    for (auto& replica : replicas) EXPECT_EQ(expected, rowsOf(*replica, texts));
    // The word places too, from which the readers answer the phrase below.
    const std::string places = "select word, page, hex(places) from positions order by word, page";
    // hex() makes the places readable text, so the comparison and a failure message work on
    // printable characters.
    const Rows expectedPlaces = rowsOf(*primary, places);
    ASSERT_GT(expectedPlaces.size(), 20u);
    for (auto& replica : replicas) EXPECT_EQ(expectedPlaces, rowsOf(*replica, places));
    for (const std::string query :
         {"mode=search&find=tie&start=0&end=10", "mode=search&find=%22alpha%20tie%22",
          "mode=search&find=word7&format=json"}) {
        SCOPED_TRACE(query);
        CgiRequest onPrimary = nodeRequest("primary.conf", query);
        onPrimary.environment.emplace_back("VORNIK_EXCERPTS", "yes");
        const std::string page = maskSearchTime(runCgi(onPrimary).out);
        // Makes sure the primary shows excerpts at all, in the HTML or the JSON form. Otherwise
        // the comparison below could succeed with excerpts missing on both sides.
        EXPECT_TRUE(contains(page, "class=\"excerpt\"") || contains(page, "\"excerpt_html\""))
            << page;
        for (const std::string& node : readerConfigs) {
            CgiRequest onReader = nodeRequest(node, query);
            onReader.environment.emplace_back("VORNIK_EXCERPTS", "yes");
            const std::string answer = runCgi(onReader).out;
            // The JSON answer's time is a number of its own.
            if (contains(query, "format=json")) {
                // Only the part from "results" on is compared. If that key were missing, find
                // would return npos and substr would throw, so the test cannot pass by comparing
                // nothing.
                EXPECT_EQ(page.substr(page.find("\"results\"")),
                          answer.substr(answer.find("\"results\"")));
            } else {
                EXPECT_EQ(page, maskSearchTime(answer));
            }
        }
    }
}

// Sends each kind of change to a reader and then looks for traces in four places: the answer, the
// site to be crawled, the directory for copies and the databases.
TEST_F(ClusterTest, AChangeSentToAReaderIsRefusedAndChangesNothing) {
    ASSERT_FALSE(readerConfigs.empty());
    importThroughWriter();
    const Rows before = allRows(*primary);
    // Stands in for the site to be crawled. Its connection count shows afterwards whether a
    // refused crawl still went out to fetch.
    ScriptedServer fetched({{"HTTP/1.0 200 OK\r\n\r\n<a href=\"x.html\">x</a> some words"}});
    TempDir copies;
    CgiRequest crawl = addPagePost(addPageForm("http://" + fetched.hostText() + "/", "3"),
                                   copies.path() + "/");
    const std::string importPage = responseStart() + pageHead("Vornik Import", false, false) +
                                   logoLine() + kReadOnlyLine + "\n" + pageTail(20) +
                                   responseEnd();
    for (const std::string& node : readerConfigs) {
        SCOPED_TRACE(node);
        struct Case {
            std::string what;
            CgiRequest request;
            std::string expectedOut;  // "" when only the refusal line is checked
        };
        // Has to be added before the table is built, because the table takes a copy of the
        // request.
        crawl.environment.push_back({"VORNIK_CONFIG", clusterDirectory() + "/" + node});
        const Case cases[] = {
            {"small import", nodeRequest(node, "mode=import&size=small"), importPage},
            {"large import", nodeRequest(node, "mode=import&size=large"), importPage},
            {"reset", nodeRequest(node, "mode=dbreset"),
             responseStart() + kReadOnlyLine + "\n" + responseEnd()},
            {"crawl", crawl, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const CgiResponse response = runCgi(c.request);
            if (!c.expectedOut.empty()) {
                EXPECT_EQ(c.expectedOut, response.out);
            }
            EXPECT_TRUE(contains(response.out, kReadOnlyLine + "\n")) << response.out;
            // The refusal has to come before the crawl announces itself, not after work has begun.
            EXPECT_FALSE(contains(response.out, "Crawling from")) << response.out;
            EXPECT_EQ("", response.err);
        }
        // Takes this node's config off again, so the next round does not carry two VORNIK_CONFIG
        // entries.
        crawl.environment.pop_back();
    }
    EXPECT_EQ(0u, fetched.connectionCount());
    EXPECT_EQ(std::vector<std::string>{}, entriesUnder(copies.path()));
    EXPECT_EQ(before, allRows(*primary));
    // The replicas had caught up before the snapshot, so a write that landed directly on one of
    // them would show as a difference here.
    for (auto& replica : replicas) EXPECT_EQ(before, allRows(*replica));

    // Replication goes on: a change made through the writer still reaches every reader.
    const CgiResponse reset = runCgi(nodeRequest("writer.conf", "mode=dbreset"));
    EXPECT_TRUE(contains(reset.out, "Db Reset Complete")) << reset.out;
    waitForReplicas();
    for (const std::string& node : readerConfigs) {
        // The empty home page on the reader proves that the reset arrived through replication,
        // since it was sent to the writer alone.
        EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(),
                  runCgi(nodeRequest(node, "")).out);
    }
}

// Holds the first import still in the middle of its work, starts a second one and expects it to
// give up at once with the busy line. Afterwards the first import must finish as if nothing had
// happened.
TEST_F(ClusterTest, TwoWriterNodesTakeOneLockOnThePrimary) {
    importThroughWriter();
    // Has 20 page rows followed by the word rows, hence the "- 20" in the last count. If both
    // imports had run, or the words had been added twice, that count would differ.
    const Rows before = allRows(*primary);
    // A second writer node reads from the other replica; it shares only the primary.
    CgiRequest second = nodeRequest("writer.conf", "mode=import&size=small");
    if (readerConfigs.size() > 1) {
        second.environment.push_back(
            {"VORNIK_DB_HOST", clusterDirectory() + "/replica2/mysqld.sock"});
    } else {
        second.environment.push_back({"VORNIK_SEARCH_TIME_LIMIT", "10"});  // another process
    }
    // is_used_lock gives the connection id of the holder, or null when the lock is free. The
    // coalesce turns null into 0, so "0" means that nobody holds it.
    const std::string holder =
        std::string("select coalesce(is_used_lock(") + kChangeLockName + "),0)";

    // Declared outside the block on purpose. The future of std::async waits in its destructor for
    // the run to end. If an ASSERT leaves the test early, the blocker goes first, its connection
    // closes and the table locks fall, so the waiting import can finish instead of hanging the
    // test.
    std::future<CgiResponse> firstRun;
    {
        // The tables locked on the primary: the first node takes the change lock and then waits
        // at its first statement, so the second one surely comes while the first is running.
        const std::unique_ptr<mysqlpp::Connection> blocker = connect("primary.conf");
        // A write lock makes other sessions wait even for reading these tables. The change lock is
        // a named lock and is not affected.
        execute(*blocker, "lock tables pages write, words write");
        firstRun = std::async(std::launch::async, [this] {
            return runCgi(nodeRequest("writer.conf", "mode=import&size=small"));
        });
        bool held = false;
        // Up to 2000 tries with 10 ms between them, so about 20 seconds for the first run to take
        // the lock.
        for (int attempt = 0; attempt < 2000 && !held; ++attempt) {
            held = valueOf(*primary, holder) != "0";
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(held);
        // Named locks belong to one server and are not replicated. The lock would not keep two
        // writer nodes apart if each took it on its own replica.
        for (auto& replica : replicas) EXPECT_EQ("0", valueOf(*replica, holder));

        const CgiResponse secondResponse = runCgi(second);
        EXPECT_TRUE(contains(secondResponse.out, kBusyLine + "\n")) << secondResponse.out;
        EXPECT_FALSE(contains(secondResponse.out, "Updating page")) << secondResponse.out;
        // Must come before firstRun.get(), which would otherwise wait for an import that is itself
        // waiting for these tables.
        execute(*blocker, "unlock tables");
    }
    const CgiResponse firstResponse = firstRun.get();
    EXPECT_TRUE(contains(firstResponse.out, "Added 20 Pages in ")) << firstResponse.out;
    EXPECT_FALSE(contains(firstResponse.out, kBusyLine)) << firstResponse.out;
    // One small import over the same pages: the same rows, each page's words once.
    EXPECT_EQ(rowsOf(*primary, "select count(*) from words").at(0).at(0),
              std::to_string(before.size() - 20));
    // The finished run must leave the lock free, or the next import would be refused as busy.
    EXPECT_EQ("0", valueOf(*primary, holder));
}

// Two readers are needed: one to stop and one to show that the rest still works.
TEST_F(ClusterTest, AStoppedReplicaAnswersAsAnUnreachableDatabaseWhileTheOthersGoOn) {
    ASSERT_GE(readerConfigs.size(), 2u);
    importThroughWriter();
    const std::string stopped = readerConfigs.back();
    // The digit after "reader" names the server: "reader2.conf" gives "2" and so the socket under
    // replica2.
    const std::string socket = clusterDirectory() + "/replica" +
                               stopped.substr(std::string("reader").size(), 1) + "/mysqld.sock";
    // Started again however the test ends: the other tests need every server.
    struct Restart {
        // Uses EXPECT because an ASSERT returns from its function, which a destructor does not
        // allow. The object exists before the shutdown command runs, so the restart also happens
        // when that command fails.
        ~Restart() {
            const std::string command = std::string(VORNIK_CLUSTER_SCRIPT) + " start " +
                                        clusterDirectory() + " 2>/dev/null";
            EXPECT_EQ(0, std::system(command.c_str()));
        }
    } restart;
    // Closes the test's own connection before the server goes away. The entry stays in the vector
    // as a null pointer, so waitForReplicas must not be called in this test from here on.
    replicas.back().reset();
    const std::string shutdown = "mariadb-admin --socket=" + socket + " --user=root shutdown";
    ASSERT_EQ(0, std::system(shutdown.c_str()));

    for (const std::string query : {"", "mode=showpages", "mode=search&find=tie&start=0&end=10"}) {
        SCOPED_TRACE(query);
        // A socket path that does not exist gives the reference answer. The stopped server must
        // lead to the same page as a database that was never there.
        CgiRequest unreachable = nodeRequest(stopped, query);
        unreachable.environment.push_back({"VORNIK_DB_HOST", "/nonexistent/mysqld.sock"});
        const CgiResponse expected = runCgi(unreachable);
        const CgiResponse response = runCgi(nodeRequest(stopped, query));
        EXPECT_EQ(maskSearchTime(expected.out), maskSearchTime(response.out));
        // Only the beginning of the message is compared, as the rest may depend on the socket.
        EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
        // The other reader and the writer go on.
        const CgiResponse primaryAnswer = runCgi(nodeRequest("primary.conf", query));
        EXPECT_EQ(maskSearchTime(primaryAnswer.out),
                  maskSearchTime(runCgi(nodeRequest(readerConfigs.front(), query)).out));
    }
    // The writer still accepts a change with one replica down. There is no wait for replication
    // here, since the stopped replica cannot catch up.
    const CgiResponse reset = runCgi(nodeRequest("writer.conf", "mode=dbreset"));
    EXPECT_TRUE(contains(reset.out, "Db Reset Complete")) << reset.out;
}
