// The page store and indexPage, run in this process against the private database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/Indexer.h"
#include "tests/support/CgiRun.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Calls the Indexer directly and reads its rows back through db, a connection of its own. The
// order of the members matters: output is built before indexer, so it also catches what the
// Indexer writes while connecting. SetUp runs after both, which means the tables are replaced
// while the indexer is already connected.
class ImportPageStoreTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    // Ordered by id, so the rows come in the order they were stored and can be compared as a whole
    // list.
    Rows pageRows() { return db.rows("select id,name,url,filecontents,referers from pages order by id"); }
    Rows wordRows(int32_t pageId) {
        return db.rows("select word,count from words where page=" + std::to_string(pageId) +
                       " order by id");
    }

    TestDb db;
    OutputCapture output;
    Indexer indexer;
};

}  // namespace

TEST_F(ImportPageStoreTest, SecondStoreOfAnAddressUpdatesTheRowAndDropsItsWords) {
    // Taking the captured text also empties it, so later checks see only what was written since.
    // An empty text here means the Indexer connected without complaint.
    ASSERT_EQ("", output.takeErr());  // connected
    const int32_t first = indexer.addOrUpdatePage("one", "host/a.html", "x", {"http://host/b", "http://c/"});
    EXPECT_EQ("<font color=\"green\">Adding page host/a.html</font><br>\n", output.takeOut());
    db.addWord("old", first, 4);
    // A second page with a word of its own shows that the update drops words by page and does not
    // clear the table.
    const int32_t other = db.addPage("other", "http://host/other.html");
    db.addWord("kept", other, 1);

    // Title, text and links all differ from the first call, so a column the update forgot would
    // keep its old value. The empty list of links must leave referers empty.
    const int32_t second = indexer.addOrUpdatePage("two", "host/a.html", "y", {});
    EXPECT_EQ("<font color=\"blue\">Updating page host/a.html</font><br>\n", output.takeOut());
    EXPECT_EQ(first, second);
    EXPECT_EQ((Rows{{std::to_string(first), "two", "http://host/a.html", "y", ""},
                    {std::to_string(other), "other", "http://host/other.html", "", ""}}),
              pageRows());
    EXPECT_EQ(Rows{}, wordRows(first));
    EXPECT_EQ((Rows{{"kept", "1"}}), wordRows(other));
    EXPECT_EQ("", output.takeErr());
}

TEST_F(ImportPageStoreTest, WithoutLookupEveryStoreInserts) {
    // With this off, no row is looked up before storing, and nothing in the table refuses the same
    // address twice. It suits only callers that know their addresses are new.
    indexer.updateExisting = false;
    const int32_t first = indexer.addOrUpdatePage("t", "host/a.html", "", {});
    const int32_t second = indexer.addOrUpdatePage("t", "host/a.html", "", {});
    EXPECT_NE(first, second);
    EXPECT_EQ("2", db.value("select count(*) from pages where url='http://host/a.html'"));
    EXPECT_EQ("<font color=\"green\">Adding page host/a.html</font><br>\n"
              "<font color=\"green\">Adding page host/a.html</font><br>\n",
              output.takeOut());
}

TEST_F(ImportPageStoreTest, IndexPagesAreStoredAsTheirDirectory) {
    struct Case {
        std::string address;
        std::string url;
    };
    const Case cases[] = {
        {"host/dir/index.html", "http://host/dir/"},
        {"host/index.php?p=2", "http://host/"},
        {"host/index.htm", "http://host/index.htm"},
        {"host/INDEX.HTML", "http://host/INDEX.HTML"},
        // A longer file name that ends in "index.html" is a page of its own.
        {"host/docs/sql-alterindex.html", "http://host/docs/sql-alterindex.html"},
        {"host/docs/reindex.html", "http://host/docs/reindex.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const int32_t pageId = indexer.addOrUpdatePage("t", c.address, "", {});
        EXPECT_EQ(c.url, db.value("select url from pages where id=" + std::to_string(pageId)));
        EXPECT_EQ("<font color=\"green\">Adding page " + c.url.substr(7) + "</font><br>\n",
                  output.takeOut());
    }
    // The directory and its index page are one row.
    indexer.addOrUpdatePage("t", "host/dir/", "", {});
    EXPECT_EQ("<font color=\"blue\">Updating page host/dir/</font><br>\n", output.takeOut());
}

TEST_F(ImportPageStoreTest, ValuesAreStoredUnchangedAndTheAddressShownEscaped) {
    // Holds both kinds of quote, a backslash and text that would end the statement and start
    // another if it were put into the SQL unquoted.
    const std::string awkward = "it's a \\ back\"slash'); drop table pages; --";
    // The length 12 keeps the zero byte and what follows it: 3 letters, the zero, 4 letters and 4
    // bytes above 0x7F. The byte 0xFF never occurs in UTF-8, so the column must take raw bytes.
    const std::string binary("nul\0byte\xFF\xE2\x80\x8B", 12);
    const int32_t pageId = indexer.addOrUpdatePage(awkward, "host/<b>&'x\".html", binary,
                                                   {"http://h/a'b", "http://h/c\\d;e"});
    EXPECT_EQ("<font color=\"green\">Adding page host/&lt;b&gt;&amp;&#39;x&quot;.html</font><br>\n",
              output.takeOut());
    EXPECT_EQ("", output.takeErr());
    // The row holds the raw address, unlike the message. A semicolon follows each link, and the
    // one inside the second link is stored unchanged.
    EXPECT_EQ((Rows{{std::to_string(pageId), awkward, "http://host/<b>&'x\".html", binary,
                     "http://h/a'b;http://h/c\\d;e;"}}),
              pageRows());
    // The update path quotes the same way and finds the awkward address again.
    indexer.addOrUpdatePage("t", "host/<b>&'x\".html", awkward, {});
    EXPECT_EQ("<font color=\"blue\">Updating page host/&lt;b&gt;&amp;&#39;x&quot;.html</font><br>\n",
              output.takeOut());
    // The query names no page, which works because the second call updated the only row instead of
    // adding one.
    EXPECT_EQ(awkward, db.value("select filecontents from pages"));
}

TEST_F(ImportPageStoreTest, IndexPageStoresThePageAndOneRowPerWord) {
    const int32_t first = indexer.indexPage("host/", "hello world hello");
    // A page without a title is named by the address it was given, here "host/", while url gets
    // the scheme in front.
    EXPECT_EQ((Rows{{std::to_string(first), "host/", "http://host/", " hello world hello", ""}}),
              pageRows());
    // A row "g" with count 1 comes before the page's own words, although the text has no such
    // word. Repeated words share one row, so "hello" has count 2.
    EXPECT_EQ((Rows{{"g", "1"}, {"hello", "2"}, {"world", "1"}}), wordRows(first));
    EXPECT_EQ("<font color=\"green\">Adding page host/</font><br>\n", output.takeOut());

    // A second call for the address leaves exactly its own word rows.
    const int32_t second = indexer.indexPage("http://host/index.html",
                                             "<title>cats</title><a href=\"x.html\">cat</a>");
    EXPECT_EQ(first, second);
    // The address with scheme and index.html leads to the same row as "host/". The title's words
    // are part of the stored text, and the relative link is completed to a full address.
    EXPECT_EQ((Rows{{std::to_string(first), "cats", "http://host/", " cats cat", "http://host/x.html;"}}),
              pageRows());
    EXPECT_EQ((Rows{{"g", "1"}, {"cats", "1"}, {"cat", "1"}}), wordRows(first));
    EXPECT_EQ("<font color=\"blue\">Updating page host/</font><br>\n", output.takeOut());
    EXPECT_EQ("", output.takeErr());
}

TEST_F(ImportPageStoreTest, PageWithMoreThanTenThousandWordsAndLinksIsStoredWhole) {
    std::string page;
    for (int n = 0; n < 14000; ++n) {
        std::string word = "w";
        // Writes n in base 26 with the lowest digit first, which makes the 14000 words distinct: 1
        // gives "wb" and 26 gives "wab". The test on the size makes the loop run once for 0,
        // giving "wa".
        for (int rest = n; rest > 0 || word.size() == 1; rest /= 26) word += static_cast<char>('a' + rest % 26);
        page += "<a href=\"p" + std::to_string(n) + ".html\">" + word + "</a>\n";
    }
    indexer.updateExisting = false;
    const int32_t pageId = indexer.indexPage("host/big.html", page);
    ASSERT_NE(0, pageId);
    // 14000 words from the page and the added row "g".
    EXPECT_EQ("14001", db.value("select count(*) from words where page=" + std::to_string(pageId)));
    const std::string referers = db.value("select referers from pages");
    EXPECT_EQ(0u, referers.find("http://host/p0.html;http://host/p1.html;"));
    EXPECT_EQ(referers.size() - 24, referers.find("http://host/p13999.html;"));
}

TEST_F(ImportPageStoreTest, FailingStatementsAreReportedOnThePageAndStoreNothingHalfWay) {
    // Word rows rejected: the message on the page, and the page taken out again.
    db.execute("alter table words drop column count");
    EXPECT_EQ(0, indexer.indexPage("host/a.html", "cat"));
    EXPECT_EQ("<font color=\"green\">Adding page host/a.html</font><br>\n"
              "<font color=\"red\">Unknown column &#39;count&#39; in &#39;INSERT INTO&#39;</font><br>\n"
              "<font color=\"red\">Removed host/a.html again: its words could not be stored</font><br>\n",
              output.takeOut());
    EXPECT_EQ("Connection failed: Unknown column 'count' in 'INSERT INTO'\n", output.takeErr());
    EXPECT_EQ("0", db.value("select count(*) from pages"));

    // An updated page whose new words are rejected loses its old ones too: it is taken out.
    db.execute("insert into pages (name,url,filecontents,referers) values ('b','http://host/b/','','')");
    EXPECT_EQ(0, indexer.indexPage("host/b/index.html", "dog"));
    EXPECT_EQ("<font color=\"blue\">Updating page host/b/</font><br>\n"
              "<font color=\"red\">Unknown column &#39;count&#39; in &#39;INSERT INTO&#39;</font><br>\n"
              "<font color=\"red\">Removed host/b/ again: its words could not be stored</font><br>\n",
              output.takeOut());
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    output.takeErr();

    // When taking it out fails too, the page is named.
    db.execute("create trigger keep_pages before delete on pages for each row "
               "signal sqlstate '45000' set message_text='pages <are> kept'");
    EXPECT_EQ(0, indexer.indexPage("host/c.html", "cow"));
    EXPECT_EQ("<font color=\"green\">Adding page host/c.html</font><br>\n"
              "<font color=\"red\">Unknown column &#39;count&#39; in &#39;INSERT INTO&#39;</font><br>\n"
              "<font color=\"red\">pages &lt;are&gt; kept</font><br>\n"
              "<font color=\"red\">host/c.html is stored without its words: removing it failed "
              "too</font><br>\n",
              output.takeOut());
    EXPECT_EQ("1", db.value("select count(*) from pages"));
    db.execute("drop trigger keep_pages");
    // Drops the error text gathered so far, since the next check of standard error compares it
    // exactly.
    output.takeErr();

    // Page row rejected: only the message, no word statement, 0 returned.
    db.execute("alter table pages drop column referers");
    EXPECT_EQ(0, indexer.indexPage("host/d.html", "dog"));
    // The words table still lacks its column, so trying to store words would add a second message.
    // A single line shows that indexPage stopped after the page row.
    EXPECT_EQ("<font color=\"red\">Unknown column &#39;referers&#39; in &#39;INSERT INTO&#39;</font><br>\n",
              output.takeOut());
    EXPECT_EQ("Connection failed: Unknown column 'referers' in 'INSERT INTO'\n", output.takeErr());

    // A failing lookup is reported the same way. None of these lost the connection.
    db.execute("drop table pages");
    EXPECT_EQ(0, indexer.addOrUpdatePage("t", "host/e.html", "", {}));
    // With pages gone, the lookup that comes before storing is the first statement to fail. Only
    // the end of its message is compared.
    EXPECT_NE(std::string::npos, output.takeOut().find("pages&#39; doesn&#39;t exist</font><br>\n"));
    EXPECT_FALSE(indexer.connectionLost);
    output.takeErr();
}

TEST_F(ImportPageStoreTest, ALostConnectionIsNoticed) {
    ASSERT_EQ("", output.takeErr());
    // db ends the indexer's connection from outside, using the server's id for it. The indexer
    // learns of this only when it sends its next statement.
    db.execute("kill connection " + std::to_string(indexer.connection->thread_id()));
    EXPECT_EQ(0, indexer.indexPage("host/a.html", "cat"));
    const std::string out = output.takeOut();
    EXPECT_EQ(0u, out.find("<font color=\"red\">")) << out;
    // One line means that the work stopped at the first failure, with no attempt to store words or
    // to take the page out over the dead connection.
    EXPECT_EQ(1u, splitLines(out).size()) << out;
    EXPECT_TRUE(indexer.connectionLost);
    // Counted through db, whose connection is still open. The 0 shows that the page was not stored
    // by a silent second try.
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    output.takeErr();
}
