#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "front/Html.h"
#include "search/Searcher.h"
#include "tests/support/SearchPages.h"
#include "tests/support/StoredRowSearch.h"
#include "tests/support/TestDb.h"

namespace {

// The word listing around its condition and its LIMIT.
std::string wordListing(const std::string& condition, const std::string& limit) {
    return "select w.count, w.page, p.id, p.name, p.url from (select id, page, count from words "
           "where" +
           condition + " order by count desc, page, id LIMIT " + limit +
           ") w left join pages p on p.id=w.page order by w.count desc, w.page, w.id";
}

// The same listing with the count of all its rows as the last column.
std::string countedListing(const std::string& condition, const std::string& limit) {
    return "select w.count, w.page, p.id, p.name, p.url, w.total from (select id, page, count, "
           "count(*) over () total from words where" +
           condition + " order by count desc, page, id LIMIT " + limit +
           ") w left join pages p on p.id=w.page order by w.count desc, w.page, w.id";
}

// Swaps std::cout's buffer for a string while it lives.
class CoutCapture {
public:
    CoutCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* saved;
};

// Builds statements with a Searcher on a connection of its own, so its session counters show
// exactly the statements the build ran.
class SearchQueryTest : public testing::Test {
protected:
    SearchQueryTest() {
        db.recreateTables();
        searcher.connection = openConnection(readDbSettings());
    }

    // The statements for text, and how many selects building them ran.
    SearchStatements build(const std::string& text, bool phrase, int& selectsRun) {
        searcher.searchText = text;
        const int before = selectCount();
        mysqlpp::Query query = searcher.connection->query();
        const SearchStatements statements =
            phrase ? searcher.phraseStatements(query) : searcher.wordStatements(query);
        selectsRun = selectCount() - before;
        return statements;
    }

    // What the count statement for text counts; the listing statement returns as many rows.
    size_t finalRows(const std::string& text) {
        searcher.searchText = text;
        mysqlpp::Query query = searcher.connection->query();
        const SearchStatements statements = searcher.wordStatements(query);
        query.reset();
        query << statements.count;
        const size_t counted = std::stoul(rowAt(query.store(), 0)[0].c_str());
        query.reset();
        query << statements.listing(0, 1000);
        EXPECT_EQ(counted, query.store().num_rows());
        return counted;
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
        std::string condition;
    };
    const Case cases[] = {
        {"Cats", false, " word like 'cats' "},
        {"2006", false, " word like '' "},
        {"ca%t!", false, " word like 'ca%t' "},
        {"it's", false, " word like 'its' "},
        {"%", false, " word like '%' "},
        {"%%", false, " word like '%%' "},
        // No piece of these phrases is sure to be a whole word or the start of one.
        {"\"Big\"", true, " filecontents like '%big%' "},
        {"\"Big Cat%\"", true, " filecontents like '%big cat%%' "},
        {"\"2006\"", true, " filecontents like '%%' "},
        {"\"it's 50%\"", true, " filecontents like '%its %%' "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text " + c.text);
        int selects = -1;
        const SearchStatements statements = build(c.text, c.phrase, selects);
        if (c.phrase) {
            EXPECT_EQ("select count(*) from pages where" + c.condition, statements.count);
            EXPECT_EQ("select id, name, url from pages where" + c.condition +
                          " order by id LIMIT 20,10",
                      statements.listing(20, 10));
        } else {
            EXPECT_EQ("select count(*) from words where" + c.condition, statements.count);
            EXPECT_EQ(wordListing(c.condition, "20,10"), statements.listing(20, 10));
        }
        EXPECT_EQ(0, selects);
    }
}

TEST_F(SearchQueryTest, EachWordIsLookedUpOnThePagesOfTheWordsBefore) {
    // cat on 4 and 7, dog on 8, 4 and 7, fish on 8 and 7.
    db.addWord("cat", 4, 3);
    db.addWord("cat", 7, 9);
    db.addWord("dog", 4, 2);
    db.addWord("dog", 7, 1);
    db.addWord("dog", 8, 5);
    db.addWord("fish", 7, 1);
    db.addWord("fish", 8, 2);
    struct Case {
        std::string text;
        std::string condition;
        // The last word's rows are only counted from the index, and only when narrowed: then
        // the listing counts them too.
        int selects;
        size_t rows;
    };
    const Case cases[] = {
        {"cat dog", " word like 'dog'  and page in (4,7) ", 2, 2},
        {"Cat+Dog", " word like 'dog'  and page in (4,7) ", 2, 2},
        {"cat dog fish", " word like 'fish'  and page in (4,7) ", 3, 1},
        {"cat ", " word like 'cat' ", 0, 2},
        {"  dog   fish ", " word like 'fish'  and page in (4,7,8) ", 2, 2},
        // A repeated word is looked up once, and the last word only by the statements.
        {"cat dog cat dog", " word like 'dog'  and page in (4,7) ", 2, 2},
        {"dog cat dog dog cat fish", " word like 'fish'  and page in (4,7) ", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        const SearchStatements statements = build(c.text, false, selects);
        EXPECT_EQ("select count(*) from words where" + c.condition, statements.count);
        const bool narrowed = c.condition.find(" page in ") != std::string::npos;
        EXPECT_EQ(narrowed, statements.countInListing);
        EXPECT_EQ(narrowed ? countedListing(c.condition, "0,9") : wordListing(c.condition, "0,9"),
                  statements.listing(0, 9));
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
        std::string condition;
        int selects;  // no statement runs after the one that found no page
    };
    const Case cases[] = {
        {"cat dog", " word like 'dog'  and page in (1) ", 2},
        {"cat dog fish", " word like 'fish'  and false ", 2},
        {"zebra cat", " word like 'cat'  and false ", 1},
        {"123 456", " word like ''  and false ", 0},
        {"   ", " word like ''  and false ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        EXPECT_EQ("select count(*) from words where" + c.condition,
                  build(c.text, false, selects).count);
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
    // Page 3 holds two words that match: the restriction names it once, and both of its rows
    // are results.
    EXPECT_EQ("select count(*) from words where word like 'ca%t'  and page in (3) ",
              build("dog ca%t", false, selects).count);
    EXPECT_EQ(2, selects);
    EXPECT_EQ(2u, finalRows("dog ca%t"));
    EXPECT_EQ(3u, finalRows("ca%t"));
}

TEST_F(SearchQueryTest, OnlyTheFirstWordsAreLookedUp) {
    // 32 different words, all on page 1.
    std::vector<std::string> tokens;
    std::string words;
    for (int i = 0; i < Searcher::kMaxWords; ++i) {
        tokens.push_back(std::string("w") + static_cast<char>('a' + i % 26) +
                         static_cast<char>('a' + i / 26));
        db.addWord(tokens.back(), 1, 1);
        words += tokens.back() + " ";
    }
    struct Case {
        std::string text;
        bool capped;
        std::string condition;
        int selects;
    };
    const Case cases[] = {
        {words, false, " word like '" + tokens.back() + "'  and page in (1) ",
         Searcher::kMaxWords},
        {words + "zebra fish", true, " word like '" + tokens.back() + "'  and page in (1) ",
         Searcher::kMaxWords},
        {"zebra " + words, true, " word like '" + tokens[Searcher::kMaxWords - 2] + "'  and false ",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        int selects = -1;
        searcher.searchText = c.text;
        EXPECT_EQ(c.capped, searcher.wordsCapped());
        EXPECT_EQ("select count(*) from words where" + c.condition,
                  build(c.text, false, selects).count);
        EXPECT_EQ(c.selects, selects);
    }
}

// The lean statements against the ones that stored every row, over every results page of a
// table of searches on one fixture set: the same count, the same rows, every row on exactly
// one page, rows of equal count by page, and each page's lines as the stored rows give them.
TEST_F(SearchQueryTest, LeanStatementsListWhatStoredRowsListed) {
    const int pageCount = 25;
    for (int i = 0; i < pageCount; ++i) {
        const std::string name = i == 3 ? "" : i == 4 ? "x" : "Page <" + std::to_string(i) + ">";
        const std::string text = i % 4 == 0 ? "the big cat sat" : "a bigcat & co";
        const int page = db.addPage(name, "http://host/" + std::to_string(i) + "?a&b", text);
        db.addWord("cat", page, 1 + i % 3);  // ties that straddle the results pages
        if (i < 15) db.addWord("dog", page, 2);
        if (i % 2 == 0) db.addWord("fish", page, i);
        if (i == 3 || i == 5) {
            db.addWord("cart", page, 2);
            db.addWord("cast", page, 2);
        }
    }
    db.addWord("the", 0, 0);
    db.addWord("this", 0, 0);
    db.addWord("cat", 0, 0);  // a common-word row among ranked rows

    const std::string texts[] = {
        "cat",       "Cat Dog", "cat dog fish", "dog ca%t", "%",           "ca%t",
        "the",       "th%",     "zebra",        "cat zebra", "\"big cat\"", "\"2006\"",
        "\"no such\"", "cat ",  "dog+cat",      "fish %",      "fish cat fish dog", "dog cat dog",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE("text " + text);
        const bool phrase = text.find('"') != std::string::npos;
        std::vector<ListedRow> stored = storedRowSearch(db.connection(), text);
        // The stored statement named no order among equal counts; the lean one orders them by
        // page, then by row.
        std::stable_sort(stored.begin(), stored.end(), [](const ListedRow& a, const ListedRow& b) {
            const long long countA = a.count.empty() ? 0 : std::stoll(a.count);
            const long long countB = b.count.empty() ? 0 : std::stoll(b.count);
            if (countA != countB) return countA > countB;
            if (a.page != b.page) return a.page < b.page;
            return a.wordId < b.wordId;
        });
        const int total = static_cast<int>(stored.size());
        int pagesSeen = 0;
        for (int first = 0; first == 0 || first < total; first += 10) {
            ++pagesSeen;
            const int last = std::min(first + 10, total);
            searcher.searchText = text;
            searcher.start = first;
            searcher.end = first + 10;
            std::string out;
            {
                CoutCapture capture;
                searcher.runSearch();
                out = maskSearchTime(capture.text());
            }
            std::string listed = resultsHeader(htmlEscape(text), first, last, total);
            if (total == 0) listed += "<h2>Sorry No Results were found</h2>";
            for (int r = first; r < last; ++r) {
                const ListedRow& row = stored[r];
                const std::string linkText = row.name.size() < 2 ? row.url : row.name;
                if (row.common) {
                    listed += commonWordLine();
                } else if (phrase) {
                    listed += phraseBlock(std::stoi(row.id), htmlEscape(linkText),
                                          htmlEscape(row.url));
                } else {
                    listed += wordBlock(std::stoi(row.id), htmlEscape(linkText),
                                        htmlEscape(row.url), std::stoi(row.count),
                                        htmlEscape(text));
                }
            }
            SCOPED_TRACE("rows " + std::to_string(first) + "-" + std::to_string(last));
            ASSERT_EQ(listed, out.substr(0, listed.size()));
            const std::string rest = out.substr(listed.size());
            if (total > 10) {
                EXPECT_EQ(0u, rest.find("<p align=\"center\">More Results: ")) << rest;
            } else {
                EXPECT_EQ("<hr>\n", rest);
            }
            // The stored statement's own page with its LIMIT ranks by the same counts.
            if (!phrase) {
                const std::vector<ListedRow> storedPage = storedRowSearch(
                    db.connection(), text, std::to_string(first) + "," + std::to_string(last - first));
                ASSERT_EQ(static_cast<size_t>(last - first), storedPage.size());
                for (int r = first; r < last; ++r) {
                    EXPECT_EQ(stored[r].count, storedPage[r - first].count);
                }
            }
        }
        EXPECT_EQ(total == 0 ? 1 : (total + 9) / 10, pagesSeen);
    }
}
