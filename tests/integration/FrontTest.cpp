/*
 * Runs the CGI program with one request at a time and compares what it writes with expected pages
 * built from responseStart(), homePage() and responseEnd(). The database is prepared directly
 * through TestDb, so a response can be checked against known rows and the tables can be looked at
 * afterwards. Where a request fails on purpose, the page, the standard error text and usually the
 * exit status are checked apart, because the visitor still gets a page with status 0. The tables
 * are made anew before a test starts, so a test may drop or alter them.
 */
#include <gtest/gtest.h>

#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/TestDb.h"

namespace {

class FrontTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }
    TestDb db;
};

// The size check has to come first: for a text shorter than the tail the subtraction would wrap
// around, and compare would throw for a position past the end.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(FrontTest, UnmatchedQueriesShowTheHomePage) {
    // "mode=Search" is here because mode names are matched by case, and the run of ampersands
    // because parameters without a name or value must not upset the choice of page.
    for (const std::string query : {"", "mode=", "mode=x", "mode=Search", "mode=unknown", "&&&&&&&&"}) {
        SCOPED_TRACE("query \"" + query + "\"");
        const CgiResponse response = getPage(query);
        EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(), response.out);
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
    }
}

TEST_F(FrontTest, DispatchRunsEveryMatchingWriterInOneResponse) {
    const int id = db.addPage("Target", "http://host/t.html");
    struct Case {
        std::string query;
        std::vector<std::string> titles;  // the page titles of the response, in order
    };
    // In the first case both "search" and "showpages" match, so two pages follow one another. The
    // title keeps "ges": six characters of "showpages" are skipped, as many as "&find=" takes in
    // an ordinary search. The reset comes after the linksfrom case because it empties the table
    // holding Target.
    const Case cases[] = {
        // The search reads its text by fixed positions from the rest "showpages".
        {"mode=searchshowpages", {"Vornik Search Results for ges", "Vornik Display Indexed Pages"}},
        {"mode=addpage", {"Vornik Version->Add Page"}},
        {"mode=linksfrom=" + std::to_string(id), {"Vornik Display Pages linked on Target"}},
        {"mode=dbreset", {"Vornik"}},
        {"mode=nothing", {"Vornik"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const CgiResponse response = getPage(c.query);
        std::vector<std::string> titles;
        for (size_t at = response.out.find("<title>"); at != std::string::npos;
             at = response.out.find("<title>", at + 1)) {
            // 7 is the length of "<title>", so begin is the first character of the title itself.
            const size_t begin = at + 7;
            titles.push_back(response.out.substr(begin, response.out.find("</title>", begin) - begin));
        }
        // Comparing the whole list also catches a writer that ran without being asked, or two that
        // ran in the wrong order.
        EXPECT_EQ(c.titles, titles);
        EXPECT_EQ(0u, response.out.find(responseStart()));
        EXPECT_TRUE(endsWith(response.out, "</body></html>\n"));
    }
}

TEST_F(FrontTest, CountLineShowsStoredPages) {
    struct Case {
        const char* layout;
        const char* engine;
        const char* prepare;  // run after the tables are made; "" for nothing
    };
    // The counter kept beside InnoDB tables, MyISAM's own count, tables made before the counter,
    // and a counter of a wrong shape, which is not believed.
    const Case cases[] = {
        {"InnoDB with its counter", "InnoDB", ""},
        {"MyISAM", "MyISAM", ""},
        {"InnoDB without a counter", "InnoDB", "drop table pagecount"},
        {"a counter of two rows", "InnoDB", "insert into pagecount values (7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        db.recreateTables(c.engine);
        // The change is made before the first page is added, so the adding itself runs with the
        // counter missing or doubled.
        if (*c.prepare) db.execute(c.prepare);
        db.addPage("one", "http://host/1");
        EXPECT_EQ(responseStart() + homePage(false, 1) + responseEnd(), getPage("").out);
        db.addPage("two", "http://host/2");
        db.addPage("three", "http://host/3");
        EXPECT_EQ(responseStart() + homePage(false, 3) + responseEnd(), getPage("").out);
        // One statement removes two of the three rows, so a counter has to fall by two, not by
        // one. The update that follows touches the remaining row and must leave the count at 1.
        db.execute("delete from pages where url in ('http://host/1', 'http://host/3')");
        db.execute("update pages set name='renamed'");
        EXPECT_EQ(responseStart() + homePage(false, 1) + responseEnd(), getPage("").out);
    }
}

TEST_F(FrontTest, UnreachableDatabaseCountsZeroAndReportsOnStandardError) {
    // With a page stored, a count of 0 can only mean that the database was not reached.
    db.addPage("one", "http://host/1");
    const CgiResponse response = runCgi(unreachableDatabase(""));
    EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(), response.out);
    // Only the start of the message is fixed; the streamed text shows the rest when the check
    // fails.
    EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
    EXPECT_EQ(0, response.exitStatus);
}

TEST_F(FrontTest, MissingOrWrongPasswordIsAConnectionFailure) {
    CgiRequest noPassword;
    // The configuration path points to a file that does not exist, so no password can come from
    // there in place of the variable.
    noPassword.environment = {{"VORNIK_CONFIG", "/nonexistent/vornik.conf"}, {"VORNIK_DB_PASSWORD", ""}};
    CgiResponse response = runCgi(noPassword);
    EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(), response.out);
    EXPECT_NE(std::string::npos, response.err.find("Connection failed: no database password"));
    EXPECT_NE(std::string::npos, response.err.find("VORNIK_DB_PASSWORD"));

    CgiRequest wrongPassword;
    wrongPassword.environment = {{"VORNIK_DB_PASSWORD", "not-the-password"}};
    response = runCgi(wrongPassword);
    EXPECT_EQ(responseStart() + homePage(false, 0) + responseEnd(), response.out);
    EXPECT_EQ(0u, response.err.find("Connection failed: Access denied")) << response.err;
    // Standard error of a CGI program commonly ends in the web server's log, so the rejected
    // password must not be repeated in it.
    EXPECT_EQ(std::string::npos, response.err.find("not-the-password"));
}

TEST_F(FrontTest, FailingCountEndsThePageWithTheEscapedError) {
    db.execute("drop table pages");
    const CgiResponse response = getPage("");
    const std::string full = homePage(false, 0);
    // The expected page is cut just after its first "</div>\n", which is 7 characters long. The
    // count fails at that point, so the rest of the home page is left out, while the closing frame
    // is still written and the error text follows it.
    const std::string upToPanel = full.substr(0, full.find("</div>\n") + 7);
    EXPECT_EQ(responseStart() + upToPanel + responseEnd() +
                  "Table &#39;vornik.pages&#39; doesn&#39;t exist",
              response.out);
    EXPECT_EQ(0, response.exitStatus);
}

TEST_F(FrontTest, ResetFromEveryTableStateEndsWithEmptyTables) {
    struct Case {
        const char* state;
        const char* prepare;  // statements run before the reset
    };
    const Case cases[] = {
        {"both tables with rows",
         "insert into pages (name,url,filecontents,referers) values ('a','http://a/','',''); "
         "insert into words (word,page,count) values ('cat',1,2)"},
        {"pages missing", "drop table pages"},
        {"words missing", "drop table words"},
        {"both missing", "drop table pages; drop table words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        db.recreateTables();
        std::string statements = c.prepare;
        size_t begin = 0;
        // Runs the statements one by one, split at "; ". For "drop table pages; drop table words"
        // the first ends at 16 and the next begins at 18. The last one ends at the size of the
        // text, so begin passes it and the loop stops. A value in these statements must therefore
        // not contain "; ".
        while (begin < statements.size()) {
            size_t end = statements.find("; ", begin);
            if (end == std::string::npos) end = statements.size();
            db.execute(statements.substr(begin, end - begin));
            begin = end + 2;
        }
        // The second reset meets the tables the first one left, and its extra parameter must
        // change nothing.
        for (const std::string query : {"mode=dbreset", "mode=dbreset&ignored=text"}) {
            const CgiResponse response = getPage(query);
            EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), response.out);
            EXPECT_EQ("", response.err);
        }
        EXPECT_EQ("0", db.value("select count(*) from pages"));
        EXPECT_EQ("0", db.value("select count(*) from words"));
    }
}

TEST_F(FrontTest, ResetMakesTheRankIndexUnlessToldNotTo) {
    // Each index of `words` as "name: columns".
    const auto wordsIndexes = [this] {
        std::vector<std::string> indexes;
        // One row comes back per index, its columns joined by commas in index order, so a changed
        // column order fails the comparison too.
        for (const std::vector<std::string>& row :
             db.rows("select index_name, group_concat(column_name order by seq_in_index) from "
                     "information_schema.statistics where table_schema = database() and "
                     "table_name = 'words' group by index_name order by index_name")) {
            indexes.push_back(row.at(0) + ": " + row.at(1));
        }
        return indexes;
    };
    // The rank index takes the word index's place, which it serves as well.
    const std::vector<std::string> ranked = {"PRIMARY: id,page", "RankIndex: word,count,page,id"};
    const std::vector<std::string> plain = {"PRIMARY: id,page", "WordIndex: word"};
    struct Case {
        const char* setting;  // VORNIK_RANK_INDEX; null: not set
        std::vector<std::string> indexes;
    };
    // The settings alternate so that a reset has to replace the indexes left by the one before.
    // Two equal layouts in a row would also pass if the reset kept the old table.
    const Case cases[] = {{"no", plain}, {nullptr, ranked}, {"no", plain}, {"yes", ranked}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        CgiRequest request;
        request.query = "mode=dbreset";
        if (c.setting) request.environment.emplace_back("VORNIK_RANK_INDEX", c.setting);
        const CgiResponse response = runCgi(request);
        EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), response.out);
        EXPECT_EQ(c.indexes, wordsIndexes());
    }
    db.recreateTables();
}

TEST_F(FrontTest, ResetWithUnreachableDatabaseWritesOnlyTheFrame) {
    db.addPage("kept", "http://host/kept");
    const CgiResponse response = runCgi(unreachableDatabase("mode=dbreset"));
    // No home page stands between the two parts of the frame, unlike the plain request with an
    // unreachable database, which still shows one with a count of 0.
    EXPECT_EQ(responseStart() + responseEnd(), response.out);
    EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
    EXPECT_EQ("1", db.value("select count(*) from pages"));
}

TEST_F(FrontTest, HostileRequestsStillEndWithTheClosingTag) {
    CgiRequest binary;
    binary.method = "POST";
    binary.query = "mode=";
    // The length 17 is given because the text holds a zero byte; without it the string would end
    // after four characters. With the filler the body is 1,048,593 bytes, 17 more than 1 << 20.
    binary.body = std::string("T1=\xff\x00\x01%zz%%&=&&==", 17) + std::string(1 << 20, 'x');
    // The same within the 1 MB a body may have, so that it reaches the form parser.
    CgiRequest binaryAtCap = binary;
    // Cuts the 17 extra bytes from the end, so the odd bytes at the front stay and the body is
    // exactly 1,048,576 long.
    binaryAtCap.body.resize(1 << 20);
    CgiRequest longQuery;
    longQuery.query = "mode=" + std::string(100000, '%');
    CgiRequest malformed;
    malformed.method = "POST";
    malformed.body = "%%%=%G1&T1=%E9%&search";
    // What stands inside the page differs between these requests, so only the exit status and both
    // ends of the response are compared.
    for (const CgiRequest& request : {binary, binaryAtCap, longQuery, malformed}) {
        const CgiResponse response = runCgi(request);
        EXPECT_EQ(0, response.exitStatus);
        EXPECT_EQ(0u, response.out.find(responseStart()));
        EXPECT_TRUE(endsWith(response.out, "</body></html>\n"));
    }
}
