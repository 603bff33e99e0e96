#include <gtest/gtest.h>

#include <string>

#include "db/Connection.h"
#include "search/Searcher.h"
#include "tests/support/TestDb.h"

namespace {

// Builds statements with a Searcher on a connection of its own, so its session counters show
// exactly the statements the build ran.
class SearchQueryTest : public testing::Test {
protected:
    SearchQueryTest() {
        db.recreateTables();
        searcher.connection = openConnection(readDbSettings());
    }

    // The final statement left by the builder for text, and how many selects the build ran.
    std::string build(const std::string& text, bool phrase, int& selectsRun) {
        searcher.searchText = text;
        const int before = selectCount();
        mysqlpp::Query query = searcher.connection->query();
        if (phrase) {
            searcher.buildPhraseQuery(query);
        } else {
            searcher.buildWordQuery(query);
        }
        selectsRun = selectCount() - before;
        return query.str();
    }

    // Rows the final statement for text returns.
    size_t finalRows(const std::string& text) {
        searcher.searchText = text;
        mysqlpp::Query query = searcher.connection->query();
        searcher.buildWordQuery(query);
        return query.store().num_rows();
    }

    int selectCount() {
        mysqlpp::Query query = searcher.connection->query("show session status like 'Com_select'");
        const mysqlpp::StoreQueryResult result = query.store();
        return std::stoi(std::string(rowAt(result, 0)[1].data(), rowAt(result, 0)[1].length()));
    }

    TestDb db;
    Searcher searcher;
};

}  // namespace

TEST_F(SearchQueryTest, SingleWordAndPhraseStatementsRunNothing) {
    struct Case {
        std::string text;
        bool phrase;
        std::string statement;
    };
    const Case cases[] = {
        {"Cats", false, "Select * from words where  word like 'cats' order by count desc "},
        {"2006", false, "Select * from words where  word like '' order by count desc "},
        {"ca%t!", false, "Select * from words where  word like 'ca%t' order by count desc "},
        {"it's", false, "Select * from words where  word like 'its' order by count desc "},
        {"\"Big Cat\"", true, "Select * from pages where  filecontents like '%big cat%' "},
        {"\"2006\"", true, "Select * from pages where  filecontents like '%%' "},
        {"\"it's 50%\"", true, "Select * from pages where  filecontents like '%its %%' "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text " + c.text);
        int selects = -1;
        EXPECT_EQ(c.statement, build(c.text, c.phrase, selects));
        EXPECT_EQ(0, selects);
    }
}

TEST_F(SearchQueryTest, EachWordIsLookedUpOnThePagesOfTheWordBefore) {
    // cat on 4 and 7 (7 ranked first), dog on 8, 4 and 7, fish on 8 and 7, in ranked order.
    db.addWord("cat", 4, 3);
    db.addWord("cat", 7, 9);
    db.addWord("dog", 4, 2);
    db.addWord("dog", 7, 1);
    db.addWord("dog", 8, 5);
    db.addWord("fish", 7, 1);
    db.addWord("fish", 8, 2);
    struct Case {
        std::string text;
        std::string statement;
        int selects;
        size_t rows;
    };
    const Case cases[] = {
        // The final statement repeats the last narrowing one: dog on the dog rows' pages.
        {"cat dog",
         "select * from words where  word like 'dog'  and page in (4,7)  order by count desc ",
         2, 2},
        {"Cat+Dog",
         "select * from words where  word like 'dog'  and page in (4,7)  order by count desc ",
         2, 2},
        {"cat dog fish",
         "select * from words where  word like 'fish'  and page in (7)  order by count desc ", 3, 1},
        {"cat ",
         "select * from words where  word like 'cat'  and page in (7,4)  order by count desc ",
         1, 2},
        {"  dog   fish ",
         "select * from words where  word like 'fish'  and page in (8,7)  order by count desc ",
         2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        EXPECT_EQ(c.statement, build(c.text, false, selects));
        EXPECT_EQ(c.selects, selects);
        EXPECT_EQ(c.rows, finalRows(c.text));
    }
}

TEST_F(SearchQueryTest, NoPageInCommonOrNoWordMatchesNothing) {
    db.addWord("cat", 1, 3);
    db.addWord("dog", 2, 5);
    db.addWord("fish", 1, 2);
    db.addWord("fish", 2, 2);
    struct Case {
        std::string text;
        std::string statement;
        int selects;  // no statement runs after the one that found no page
    };
    const Case cases[] = {
        {"cat dog", "select * from words where  word like 'dog'  and false  order by count desc ",
         2},
        {"cat dog fish",
         "select * from words where  word like 'fish'  and false  order by count desc ", 2},
        {"zebra cat", "select * from words where  word like 'cat'  and false  order by count desc ",
         1},
        {"123 456", "select * from words where  word like ''  and false  order by count desc ", 0},
        {"   ", "select * from words where  word like ''  and false  order by count desc ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        EXPECT_EQ(c.statement, build(c.text, false, selects));
        EXPECT_EQ(c.selects, selects);
        EXPECT_EQ(0u, finalRows(c.text));
    }
}

TEST_F(SearchQueryTest, WildcardWordsKeepEveryRowAndItsDuplicatePages) {
    db.addWord("cart", 3, 4);
    db.addWord("cast", 3, 2);
    db.addWord("cat", 5, 1);
    db.addWord("dog", 3, 1);
    int selects = -1;
    // Page 3 holds two words that match: it is listed once in the restriction, and the final
    // statement still lists both of its rows.
    const std::string statement = build("dog ca%t", false, selects);
    EXPECT_EQ("select * from words where  word like 'ca%t'  and page in (3)  order by count desc ",
              statement);
    EXPECT_EQ(2, selects);
    EXPECT_EQ(2u, finalRows("dog ca%t"));
    EXPECT_EQ(3u, finalRows("ca%t"));
}
