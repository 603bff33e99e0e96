#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/Schema.h"
#include "front/Html.h"
#include "indexer/Indexer.h"
#include "search/ResultsPage.h"
#include "search/SearchRequest.h"
#include "search/SearchRun.h"
#include "tests/support/CoutCapture.h"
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

// The statement that reads the last word's rows of a search narrowed to some pages, or whose
// last word is a list of words.
std::string rankedRows(const std::string& condition) {
    return "select count, page, id from words where" + condition;
}

// The statement that reads the last word's rows: the count, or the rows ranked by the run.
std::string lastWordStatement(const SearchStatements& statements) {
    return statements.rankedRows.empty() ? statements.count : statements.rankedRows;
}

// Builds statements with a SearchRun on a connection of its own, so its session counters show
// exactly the statements the build ran.
class SearchQueryTest : public testing::Test {
protected:
    SearchQueryTest() { db.recreateTables(); }

    // The statements for text, and how many selects building them ran.
    SearchStatements build(const std::string& text, bool phrase, int& selectsRun) {
        const int before = selectCount();
        const SearchStatements statements =
            phrase ? searcher.phraseStatements(text) : searcher.wordStatements(text);
        selectsRun = selectCount() - before;
        return statements;
    }

    // The total of text's word search; its first results page of a thousand rows lists as many.
    size_t finalRows(const std::string& text) {
        const SearchResult result = searcher.search({text, {0, 1000}});
        EXPECT_EQ(SearchResult::Outcome::Listed, result.outcome);
        EXPECT_EQ(std::min(result.total, kMaxRowsShown), static_cast<int32_t>(result.rows.size()));
        return static_cast<size_t>(result.total);
    }

    int selectCount() {
        mysqlpp::Query query = searcher.connection().query("show session status like 'Com_select'");
        const mysqlpp::StoreQueryResult result = query.store();
        return std::stoi(std::string(rowAt(result, 0)[1].data(), rowAt(result, 0)[1].length()));
    }

    TestDb db;
    SearchRun searcher{openConnection(readSettings()), 10.0};
};

}  // namespace

TEST_F(SearchQueryTest, SingleWordAndPhraseStatementsRunNothing) {
    struct Case {
        std::string text;
        bool phrase;
        std::string condition;
        int selects = 0;
    };
    const Case cases[] = {
        {"Cats", false, " word = 'cats' "},
        {"2006", false, " word = '' "},
        // A word with "%" only looks up its words in the vocabulary, here empty.
        {"ca%t!", false, " word like 'ca%t'  and false ", 1},
        {"it's", false, " word = 'its' "},
        {"%", false, " word like '%'  and false ", 1},
        {"%%", false, " word like '%%'  and false ", 1},
        // No piece of these phrases is sure to be a whole word or the start of one, but the
        // first is part of a word: the pages and the engines, the vocabulary and the words the
        // table cut are looked up. None is stored, so no page is. Without "%", the word places
        // answer: the tables and their mark, the words that hold the piece, the words the table
        // cut.
        {"\"Big\"", true, " false", 3},
        {"\"Big Cat%\"", true, " filecontents like '%big cat%%'  and false ", 3},
        {"\"2006\"", true, " filecontents like '%%' "},
        {"\"it's 50%\"", true, " filecontents like '%its %%'  and false ", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text " + c.text);
        int selects = -1;
        const SearchStatements statements = build(c.text, c.phrase, selects);
        if (c.phrase) {
            EXPECT_EQ("select count(*) from pages where" + c.condition, statements.count);
            EXPECT_EQ("select id, name, url, count(*) over () from pages where" + c.condition +
                          " order by id LIMIT 20,10",
                      statements.listing(20, 10));
        } else {
            EXPECT_EQ("select count(*) from words where" + c.condition, statements.count);
            EXPECT_EQ(wordListing(c.condition, "20,10"), statements.listing(20, 10));
        }
        EXPECT_EQ(c.selects, selects);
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
        std::vector<int64_t> pages;  // the pages found by the words before the last; none: all
        // The last word is looked up only by the statements.
        int selects;
        size_t rows;
    };
    const Case cases[] = {
        {"cat dog", " word = 'dog' ", {4, 7}, 1, 2},
        {"Cat+Dog", " word = 'dog' ", {4, 7}, 1, 2},
        {"cat dog fish", " word = 'fish' ", {4, 7}, 2, 1},
        {"cat ", " word = 'cat' ", {}, 0, 2},
        {"  dog   fish ", " word = 'fish' ", {4, 7, 8}, 1, 2},
        // A repeated word is looked up once.
        {"cat dog cat dog", " word = 'dog' ", {4, 7}, 1, 2},
        {"dog cat dog dog cat fish", " word = 'fish' ", {4, 7}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        const SearchStatements statements = build(c.text, false, selects);
        if (c.pages.empty()) {
            EXPECT_EQ("select count(*) from words where" + c.condition, statements.count);
            EXPECT_EQ(wordListing(c.condition, "0,9"), statements.listing(0, 9));
            EXPECT_EQ("", statements.rankedRows);
        } else {
            EXPECT_EQ("", statements.count);
            EXPECT_EQ(rankedRows(c.condition), statements.rankedRows);
        }
        EXPECT_EQ(c.pages, statements.onPages);
        EXPECT_EQ(c.selects, selects);
        EXPECT_EQ(c.rows, finalRows(c.text));
    }
}

TEST_F(SearchQueryTest, ManyPagesAreNarrowedHereRatherThanNamedInTheStatement) {
    // alpha on 1200 pages; beta on every third page from 1 to 1500, twice on page 3 (rows made
    // by hand); gamma on every fifth page, counted by its page. Past a thousand pages, beta's
    // pages are read whole and kept where alpha is.
    std::string rows;
    const char* separator = "";
    for (int page = 1; page <= 1500; ++page) {
        auto add = [&](const std::string& word, int count) {
            rows += separator + ("('" + word + "'," + std::to_string(page) + "," +
                                 std::to_string(count) + ")");
            separator = ",";
        };
        if (page <= 1200) add("alpha", 1);
        if (page % 3 == 0) add("beta", 2);
        if (page == 3) add("beta", 7);
        if (page % 5 == 0) add("gamma", page % 7);
    }
    db.execute("insert into words (word,page,count) values " + rows);
    db.execute("insert into vocabulary (word,reversed) values ('alpha','ahpla'),('beta','ateb'),"
               "('gamma','ammag')");
    struct Case {
        std::string text;
        std::string reference;  // the same rows from the stored rows alone
        int selects;
    };
    const std::string gammaRows = "select count, page from words where word='gamma' ";
    const Case cases[] = {
        {"alpha beta gamma",
         gammaRows + "and page in (select page from words where word='alpha') and page in "
                     "(select page from words where word='beta')",
         2},
        {"beta alpha gamma",
         gammaRows + "and page in (select page from words where word='alpha') and page in "
                     "(select page from words where word='beta')",
         2},
        {"alpha alpha% gamma",
         gammaRows + "and page in (select page from words where word='alpha')", 3},
        {"alpha zebra gamma", gammaRows + "and false", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        const SearchStatements statements = build(c.text, false, selects);
        EXPECT_EQ(c.selects, selects);
        std::vector<std::vector<std::string>> listed;
        for (const ResultRow& row : searcher.search({c.text, {0, 1000}}).rows) {
            listed.push_back({row.count, std::to_string(row.page)});
        }
        EXPECT_EQ(db.rows(c.reference + " order by count desc, page, id"), listed);
        EXPECT_EQ(listed.size(), finalRows(c.text));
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
        {"cat dog fish", " word = 'fish'  and false ", 2},
        {"zebra cat", " word = 'cat'  and false ", 1},
        {"123 456", " word = ''  and false ", 0},
        {"   ", " word = ''  and false ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int selects = -1;
        EXPECT_EQ("select count(*) from words where" + c.condition,
                  build(c.text, false, selects).count);
        EXPECT_EQ(c.selects, selects);
        EXPECT_EQ(0u, finalRows(c.text));
    }
    // Pages in common: the last word's rows are read for them.
    int selects = -1;
    const SearchStatements statements = build("cat dog", false, selects);
    EXPECT_EQ(rankedRows(" word = 'dog' "), statements.rankedRows);
    EXPECT_EQ(std::vector<int64_t>{1}, statements.onPages);
    EXPECT_EQ(1, selects);
    EXPECT_EQ(0u, finalRows("cat dog"));
}

TEST_F(SearchQueryTest, WildcardWordsKeepEveryRowAndItsDuplicatePages) {
    db.addWord("cart", 3, 4);
    db.addWord("cast", 3, 2);
    db.addWord("cat", 5, 1);
    db.addWord("dog", 3, 1);
    int selects = -1;
    // Page 3 holds two words that match: the restriction names it once, and both of its rows
    // are results.
    // The pattern is turned into its stored words first, and they are counted.
    const SearchStatements statements = build("dog ca%t", false, selects);
    EXPECT_EQ(rankedRows(" word in ('cart','cast','cat') and word like 'ca%t' "),
              statements.rankedRows);
    EXPECT_EQ(std::vector<int64_t>{3}, statements.onPages);
    EXPECT_EQ(2, selects);
    EXPECT_EQ(2u, finalRows("dog ca%t"));
    EXPECT_EQ(3u, finalRows("ca%t"));
}

TEST_F(SearchQueryTest, OnlyTheFirstWordsAreLookedUp) {
    // 32 different words, all on page 1.
    std::vector<std::string> tokens;
    std::string words;
    for (int i = 0; i < kMaxSearchWords; ++i) {
        tokens.push_back(std::string("w") + static_cast<char>('a' + i % 26) +
                         static_cast<char>('a' + i / 26));
        db.addWord(tokens.back(), 1, 1);
        words += tokens.back() + " ";
    }
    struct Case {
        std::string text;
        bool capped;
        std::string statement;  // that reads the last word's rows
        int selects;
    };
    // Each word but the last narrows the pages; the last is read by the statements alone.
    const Case cases[] = {
        {words, false, rankedRows(" word = '" + tokens.back() + "' "), kMaxSearchWords - 1},
        {words + "zebra fish", true, rankedRows(" word = '" + tokens.back() + "' "),
         kMaxSearchWords - 1},
        {"zebra " + words, true,
         "select count(*) from words where word = '" + tokens[kMaxSearchWords - 2] +
             "'  and false ",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        int selects = -1;
        EXPECT_EQ(c.capped, (SearchRequest{c.text, {}}).wordsCapped());
        EXPECT_EQ(c.statement, lastWordStatement(build(c.text, false, selects)));
        EXPECT_EQ(c.selects, selects);
    }
}

TEST_F(SearchQueryTest, PhraseReadsOnlyThePagesOfItsRarestSureWord) {
    struct Case {
        std::string text;
        std::string condition;
        // The pages and engines counted, the words' counts, the pages of each word tried, the
        // pages without words.
        int selects;
        // On InnoDB, where no page is stored without its words: the page without them is not
        // read, and not looked for.
        std::string innodbCondition;
        int innodbSelects;
    };
    const std::string longWord(46, 'q');
    const Case cases[] = {
        // The rarest: "beta" begins the last word, "alpha" is a whole one; one page is few
        // enough to read its text rather than the rows of another word.
        {"\"x alpha beta\"", " id in (3,16) and filecontents like '%x alpha beta%' ", 4,
         " id in (3) and filecontents like '%x alpha beta%' ", 3},
        {"\"x alpha gamma\"", " id in (1,2,16) and filecontents like '%x alpha gamma%' ", 4,
         " id in (1,2) and filecontents like '%x alpha gamma%' ", 3},
        // No row at all: only the page without words can hold the phrase.
        {"\"x gamma y\"", " id in (16) and filecontents like '%x gamma y%' ", 4,
         " filecontents like '%x gamma y%'  and false ", 3},
        // A common word matches: its count shows page 0, and "the" is passed over unread;
        // "gamma" leaves five pages with the one without words, too many; on InnoDB four, few
        // enough.
        {"\"x the gamma\"", " filecontents like '%x the gamma%' ", 4,
         " id in (1,2,3,4) and filecontents like '%x the gamma%' ", 3},
        // "the" is common, and the marker "g" begins more rows than there are pages: the first
        // piece narrows. "x" ends no stored word, "ory" ends "theory"; the cut word may hide
        // either.
        {"\"x th\"", " id in (6,16) and filecontents like '%x th%' ", 6,
         " id in (6) and filecontents like '%x th%' ", 5},
        {"\"ory g\"", " id in (5,6,16) and filecontents like '%ory g%' ", 7,
         " id in (5,6) and filecontents like '%ory g%' ", 6},
        // "and" is rarest, and passed over.
        {"\"x and beta\"", " id in (3,16) and filecontents like '%x and beta%' ", 4,
         " id in (3) and filecontents like '%x and beta%' ", 3},
        {"\"x gamma\"", " filecontents like '%x gamma%' ", 4,
         " id in (1,2,3,4) and filecontents like '%x gamma%' ", 3},
        // Longer than a stored word, or holding "%": never looked up.
        {"\"x " + longWord + " gamma\"", " filecontents like '%x " + longWord + " gamma%' ", 4,
         " id in (1,2,3,4) and filecontents like '%x " + longWord + " gamma%' ", 3},
        {"\"x " + longWord.substr(0, 45) + "\"",
         " id in (6,16) and filecontents like '%x " + longWord.substr(0, 45) + "%' ", 4,
         " id in (6) and filecontents like '%x " + longWord.substr(0, 45) + "%' ", 3},
        {"\"x al%a gamma\"", " filecontents like '%x al%a gamma%' ", 4,
         " id in (1,2,3,4) and filecontents like '%x al%a gamma%' ", 3},
    };
    for (const std::string engine : {"MyISAM", "InnoDB"}) {
        SCOPED_TRACE(engine);
        db.recreateTables(engine);
        // Sixteen pages, each with the row the indexer marks a stored page's words with but the
        // last, which stands for a page whose words were lost: on MyISAM its text is always
        // read. The text of at most four pages is read by id.
        for (int i = 1; i <= 16; ++i) db.addPage("p", "http://host/" + std::to_string(i), "");
        for (int i = 1; i <= 15; ++i) db.addWord("g", i, 1);
        for (const int page : {1, 2}) db.addWord("alpha", page, 1);
        db.addWord("beta", 3, 1);
        for (const int page : {1, 2, 3, 4}) db.addWord("gamma", page, 1);
        db.addWord("the", 0, 0);
        db.addWord("and", 0, 0);
        db.addWord("theory", 5, 1);
        db.addWord(longWord.substr(0, 45), 6, 1);
        const bool innodb = engine == "InnoDB";
        for (const Case& c : cases) {
            SCOPED_TRACE("text " + c.text);
            int selects = -1;
            const SearchStatements statements = build(c.text, true, selects);
            const std::string condition = innodb ? c.innodbCondition : c.condition;
            EXPECT_EQ("select count(*) from pages where" + condition, statements.count);
            EXPECT_EQ("select id, name, url, count(*) over () from pages where" + condition +
                          " order by id LIMIT 0,9",
                      statements.listing(0, 9));
            // A phrase without "%" first looks whether the word places can answer it: pages
            // made by hand have none.
            const int placesLooked = c.text.find('%') == std::string::npos ? 1 : 0;
            // MyISAM tables have no counter of pages: reading it fails, and the pages are counted.
            const int counterMissing = innodb ? 0 : 1;
            EXPECT_EQ((innodb ? c.innodbSelects : c.selects) + placesLooked + counterMissing,
                      selects);
        }
    }
}

TEST_F(SearchQueryTest, LeadingWildcardIsListedAsItsWords) {
    db.addWord("mysql", 1, 3);
    db.addWord("mysql", 2, 1);
    db.addWord("nosql", 2, 2);
    db.addWord("sql", 3, 1);
    db.addWord("cat", 2, 1);
    db.addWord("cat", 3, 1);
    struct Case {
        std::string text;
        std::string condition;  // from the vocabulary
        int selects;
        // Without a vocabulary, from the words index, after the look-up in the vocabulary fails.
        std::string conditionWithout;
        int selectsWithout;
        std::vector<int64_t> pages;  // the pages found by the first word; none: every page
        // The last word's rows are read once and ranked here (a list of several words, or
        // narrowed to pages), rather than counted and listed by the server.
        bool ranked;
        bool rankedWithout;
    };
    const std::string listed = " word in ('mysql','nosql','sql') and word like '%sql' ";
    const std::string all = " word in ('cat','mysql','nosql','sql') and word like '%' ";
    const std::string cat = " word = 'cat' ";
    const std::string mysql = " word in ('mysql') and word like '%ysql' ";
    const std::string none = " word like '%zzz'  and false ";
    const Case cases[] = {
        {"%sql", listed, 1, listed, 2, {}, true, true},
        {"%zzz", none, 1, none, 2, {}, false, false},
        {"%", all, 1, " word like '%' ", 1, {}, true, false},
        // One word: the rank index gives its rows in order.
        {"%ysql", mysql, 1, mysql, 2, {}, false, false},
        {"cat %sql", listed, 2, listed, 3, {2, 3}, true, true},
        {"cat %", all, 2, " word like '%' ", 2, {2, 3}, true, true},
        {"%sql cat", cat, 2, cat, 2, {1, 2, 3}, true, true},
    };
    for (const bool vocabulary : {true, false}) {
        SCOPED_TRACE(vocabulary ? "from the vocabulary" : "without a vocabulary");
        if (!vocabulary) db.execute("drop table vocabulary");
        for (const Case& c : cases) {
            SCOPED_TRACE("text " + c.text);
            int selects = -1;
            const SearchStatements statements = build(c.text, false, selects);
            const std::string condition = vocabulary ? c.condition : c.conditionWithout;
            const bool ranked = vocabulary ? c.ranked : c.rankedWithout;
            if (ranked) {
                EXPECT_EQ(rankedRows(condition), statements.rankedRows);
                EXPECT_EQ("", statements.count);
            } else {
                EXPECT_EQ("select count(*) from words where" + condition, statements.count);
                EXPECT_EQ(wordListing(condition, "0,9"), statements.listing(0, 9));
                EXPECT_EQ("", statements.rankedRows);
            }
            EXPECT_EQ(ranked && c.pages.empty(), statements.everyPage);
            EXPECT_EQ(c.pages, statements.onPages);
            EXPECT_EQ(vocabulary ? c.selects : c.selectsWithout, selects);
            EXPECT_FALSE(statements.wildcardCapped);
        }
    }
    // Without a vocabulary, more words than a list holds: the pattern alone.
    for (int i = 0; i < kMaxListedWords; ++i) {
        db.addWord("w" + std::to_string(i) + "sql", 4, 1);
    }
    int selects = -1;
    const SearchStatements statements = build("%sql", false, selects);
    EXPECT_EQ("select count(*) from words where word like '%sql' ", statements.count);
    EXPECT_EQ(2, selects);
    EXPECT_FALSE(statements.wildcardCapped);
    EXPECT_EQ(std::to_string(kMaxListedWords + 4), db.value(statements.count));
}

// A word with "%" that matches more stored words than the list holds searches the first of them
// in alphabetical order, and says so, whichever way the vocabulary is read: by the words, by
// the reversed words, or in order through all of it. Below the bound nothing is left out.
TEST_F(SearchQueryTest, WildcardsBeyondTheBoundSearchTheFirstWordsAndSaySo) {
    std::string words = "insert into words (word,page,count) values ";
    std::string vocabulary = "insert into vocabulary (word,reversed) values ";
    std::vector<std::string> stored;
    for (int i = 0; i < kMaxListedWords + 5; ++i) {
        // Letters only, as a search text holds no digits; in alphabetical order.
        const std::string word = std::string("w") + static_cast<char>('a' + i / 676) +
                                 static_cast<char>('a' + i / 26 % 26) +
                                 static_cast<char>('a' + i % 26) + "sql";
        stored.push_back(word);
        const std::string separator = i == 0 ? "" : ",";
        words += separator + "('" + word + "',1," + std::to_string(1 + i % 7) + ")";
        std::string reversed = word;
        std::reverse(reversed.begin(), reversed.end());
        vocabulary += separator + "('" + word + "','" + reversed + "')";
    }
    db.execute(words);
    db.execute(vocabulary);
    db.addPage("One", "http://host/1");
    // Rows of the first words alone.
    const std::string firstRows = std::to_string(kMaxListedWords);
    struct Case {
        std::string text;
        bool capped;
        std::string total;
    };
    const Case cases[] = {
        {"%sql", true, firstRows},   {"w%", true, firstRows},      {"%", true, firstRows},
        {"%s%", true, firstRows},    {"w%sql", true, firstRows},   {"wb%", false, "329"},
        {"%esql", false, "39"},      {"waa%", false, "26"},        {"x%", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text " + c.text);
        const SearchResult result = searcher.search({c.text, {0, 1000}});
        ASSERT_EQ(SearchResult::Outcome::Listed, result.outcome);
        EXPECT_EQ(c.capped ? kMaxListedWords : 0, result.wildcardCap);
        EXPECT_EQ(c.total, std::to_string(result.total));
        if (c.capped) {
            // The last word of the list is in; the first one after it is not.
            const std::string read = lastWordStatement(searcher.wordStatements(c.text));
            EXPECT_NE(std::string::npos, read.find("'" + stored[kMaxListedWords - 1] + "'"));
            EXPECT_EQ(std::string::npos, read.find("'" + stored[kMaxListedWords] + "'"));
        }
    }
    const SearchResult capped = searcher.search({"%sql", {0, 9}});
    CoutCapture page;
    writeResultsPage(capped);
    EXPECT_NE(std::string::npos,
              page.text().find("<p><font face=\"Comic Sans MS\">A word with % matches more stored "
                               "words than the 1000 searched for, the first in alphabetical "
                               "order; the rest were ignored.</font></p>\n"));
}

// Words of generated pages looked up by patterns of every shape, from the vocabulary and by
// the statements that read `words` alone (the same database without the vocabulary): the same
// totals and the same rows in the same order. Pages updated since leave words in the
// vocabulary that no page holds any more; common words are in it with their page-0 rows, and a
// word longer than the table keeps is in it as the table cuts it. "_" is no wildcard: the
// search text drops it.
TEST_F(SearchQueryTest, WildcardsFromTheVocabularyListWhatTheWordRowsList) {
    std::vector<std::string> vocabulary;
    {
        std::istringstream words(
            "cat cats catalogue concat scat at dog dogma sql mysql nosql sqlite squeal key keys "
            "foreign constraint construct content search sea tea eel e s "
            "pneumonoultramicroscopicsilicovolcanoconiosisxyz");
        for (std::string word; words >> word;) vocabulary.push_back(word);
    }
    const std::vector<std::string> common = {"the", "and", "of", "a"};
    std::mt19937 random(1021);
    auto pick = [&random](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    };
    for (int i = 0; i < 80; ++i) {
        std::string word;
        for (size_t letter = 0; letter < 2 + pick(5); ++letter) word += "acelqstz"[pick(8)];
        vocabulary.push_back(word);
    }
    auto pageBody = [&](size_t words, const std::string& extra) {
        std::string body = "<html><body>" + extra;
        for (size_t w = 0; w < words; ++w) body += " " + vocabulary[pick(vocabulary.size())];
        for (size_t w = 0; w < 2; ++w) body += " " + common[pick(common.size())];
        return body + "</body></html>";
    };
    {
        Indexer indexer;
        for (const std::string& word : common) {
            indexer.commonWords.add(word);
            db.addWord(word, 0, 0);
        }
        CoutCapture progress;
        for (int i = 0; i < 90; ++i) {
            ASSERT_NE(0, indexer.indexPage("http://gen/" + std::to_string(i) + ".html",
                                           pageBody(3 + pick(30), i < 10 ? "zyzzyva" : "")));
        }
        // Updated without the words only they had.
        for (int i = 0; i < 10; ++i) {
            ASSERT_NE(0, indexer.indexPage("http://gen/" + std::to_string(i) + ".html",
                                           pageBody(3 + pick(30), "")));
        }
    }
    ASSERT_EQ("0", db.value("select count(*) from words where word='zyzzyva'"));
    ASSERT_EQ("1", db.value("select count(*) from vocabulary where word='zyzzyva'"));
    ASSERT_EQ(std::string("pneumonoultramicroscopicsilicovolcanoconiosisxyz").substr(0, 45),
              db.value("select word from vocabulary where word like 'pneumono%'"));

    const std::vector<std::string> texts = {
        "%",     "%%",    "%s",      "%sql",     "%at",   "%e%",      "%a%t%",  "c%t",
        "ca%",   "cat%",  "s%l",     "%c%s",     "e%",    "zyz%",     "%yva",   "%zz",
        "q%",    "x%y%z", "c_t%",    "%_%",      "pn%",   "%osis",    "%sisxyz", "%sisx",
        "%the",  "a%",    "%f",      "cat ca%",  "%at dog", "ca% %og", "% cat", "dog %",
        "%e% %a%", "the %", "zyz% cat", "cat zyz%", "%q% %s% %t%", "key %y% k%",
    };
    struct Answer {
        int32_t total = 0;
        std::vector<std::string> rows;  // count, page and id of each (none without a page)
        bool listed = false;
    };
    auto answers = [&](bool expectList) {
        SearchRun run{openConnection(readSettings()), 0.0};
        std::vector<Answer> all;
        for (const std::string& text : texts) {
            SCOPED_TRACE("text " + text);
            const SearchResult result = run.search({text, {0, 1000}});
            EXPECT_EQ(SearchResult::Outcome::Listed, result.outcome);
            EXPECT_EQ(0, result.wildcardCap);
            Answer answer;
            answer.total = result.total;
            for (const ResultRow& row : result.rows) {
                answer.rows.push_back(row.count + " " + std::to_string(row.page) + " " +
                                      (row.pageFound ? row.id : "-"));
            }
            answer.listed =
                lastWordStatement(run.wordStatements(text)).find(" word in (") != std::string::npos;
            // A vocabulary turns every last word with "%" that some word matches into its words.
            const std::string lastWord = text.substr(text.rfind(' ') + 1);
            if (expectList && answer.total > 0 && lastWord.find('%') != std::string::npos) {
                EXPECT_TRUE(answer.listed);
            }
            all.push_back(answer);
        }
        return all;
    };
    const std::vector<Answer> fromVocabulary = answers(true);
    db.execute("rename table vocabulary to vocabulary_aside");
    const std::vector<Answer> fromWords = answers(false);
    db.execute("rename table vocabulary_aside to vocabulary");
    int found = 0;
    int listedWithout = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + texts[i]);
        EXPECT_EQ(fromWords[i].total, fromVocabulary[i].total);
        EXPECT_EQ(fromWords[i].rows, fromVocabulary[i].rows);
        if (fromVocabulary[i].total > 0) ++found;
        if (fromWords[i].listed) ++listedWithout;
    }
    // Most patterns find rows, on up to hundreds of them; without a vocabulary only those that
    // begin with "%" are turned into lists.
    EXPECT_GT(found, 25);
    EXPECT_LT(listedWithout, found);
    EXPECT_EQ(0, fromVocabulary[std::find(texts.begin(), texts.end(), "zyz%") - texts.begin()].total);
}

// Places as the table stores them: gaps in 7-bit groups, never a zero byte, read back whole.
TEST(WordPlacesTest, PlacesComeBackAsTheyWereStored) {
    const std::vector<std::vector<uint32_t>> cases = {
        {},         {0},       {1},         {0, 1, 2, 3}, {126, 127, 128, 255, 256},
        {16383, 16384, 2097151, 2097152}, {4294967294u, 4294967295u}, {5, 400, 100000},
    };
    for (const std::vector<uint32_t>& places : cases) {
        SCOPED_TRACE(places.empty() ? std::string("none") : std::to_string(places.back()));
        const std::string bytes = encodePlaces(places);
        EXPECT_EQ(std::string::npos, bytes.find('\0'));
        EXPECT_EQ(places, decodePlaces(bytes));
    }
    EXPECT_EQ(std::string("\x01\x01\x80\x01", 4), encodePlaces({0, 1, 129}));
}

// Phrases sampled from the texts of generated pages (whole and cut words, one word or several,
// common words, one letter, "%" inside, words longer than the table keeps, pages updated and
// removed) give exactly the scan of every page's text: the same total and the same rows in the
// same order, whether the places answer them or the text does, and the same again once the
// places are not marked complete.
TEST_F(SearchQueryTest, PhrasesFromPlacesListWhatTheTextScanLists) {
    std::vector<std::string> vocabulary;
    {
        std::istringstream words(
            "foreign key keys keyword constraint full text search sea tea eel e s o then there "
            "theme other mother sql mysql "
            "pneumonoultramicroscopicsilicovolcanoconiosisxyz "
            "pneumonoultramicroscopicsilicovolcanoconiosisabc "
            "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs");
        for (std::string word; words >> word;) vocabulary.push_back(word);
    }
    const std::vector<std::string> common = {"the", "of", "a", "and"};
    std::mt19937 random(2111);
    auto pick = [&random](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    };
    for (int i = 0; i < 60; ++i) {
        std::string word;
        for (size_t letter = 0; letter < 1 + pick(5); ++letter) word += "aeknost"[pick(7)];
        vocabulary.push_back(word);
    }
    auto pageBody = [&](size_t words) {
        std::string body = "<html><body>";
        for (size_t w = 0; w < words; ++w) {
            body += " " + (pick(3) == 0 ? common[pick(common.size())]
                                        : vocabulary[pick(vocabulary.size())]);
        }
        return body + "</body></html>";
    };
    std::vector<std::string> removedTexts;
    {
        Indexer indexer;
        for (const std::string& word : common) {
            indexer.commonWords.add(word);
            db.addWord(word, 0, 0);
        }
        CoutCapture progress;
        std::vector<int32_t> ids;
        for (int i = 0; i < 80; ++i) {
            ids.push_back(indexer.indexPage("http://gen/" + std::to_string(i) + ".html",
                                            pageBody(2 + pick(40))));
            ASSERT_NE(0, ids.back());
        }
        // Updated: the old places go with the old words.
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(ids[i], indexer.indexPage("http://gen/" + std::to_string(i) + ".html",
                                                pageBody(2 + pick(40))));
        }
        for (int i = 70; i < 75; ++i) {
            removedTexts.push_back(
                db.value("select filecontents from pages where id=" + std::to_string(ids[i])));
            indexer.removePage(ids[i], "gen/" + std::to_string(i) + ".html");
        }
    }
    ASSERT_EQ("75", db.value("select count(*) from pages"));
    ASSERT_EQ("0", db.value("select count(*) from positions p where page<>0 and not exists "
                            "(select 1 from pages where id=p.page)"));
    ASSERT_EQ("1", db.value("select count(*) from positions where page=0"));

    std::vector<std::string> phrases = {
        "of the", "the", "a", "e", "s", "foreign key", "full text search", "of the a", "the of",
        "xyz", "volcanoconiosisxyz", "pneumono", "conio", "e s", "a%e", "key %", "% key",
        "pneumonoultramicroscopicsilicovolcanoconiosisxyz", "siliconvolcano", "abc",
        "mnopqrs", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs", "zz", "", "of  the", " of",
        "the ", "a a a a a a a a a",
    };
    const std::vector<std::string> texts = [&] {
        std::vector<std::string> all = removedTexts;
        for (const auto& row : db.rows("select filecontents from pages order by id")) {
            all.push_back(row.at(0));
        }
        return all;
    }();
    while (phrases.size() < 320) {
        const std::string& text = texts[pick(texts.size())];
        if (text.size() < 2) continue;
        // Between one and four words of the text, the first and last possibly cut.
        std::vector<size_t> starts;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ' ') starts.push_back(i + 1);
        }
        const size_t first = pick(starts.size());
        const size_t last = std::min(starts.size(), first + 1 + pick(4));
        size_t begin = starts[first];
        size_t end = last < starts.size() ? starts[last] - 1 : text.size();
        const size_t firstEnd = text.find(' ', begin) == std::string::npos ? text.size()
                                                                           : text.find(' ', begin);
        if (pick(2) == 0) begin += pick(firstEnd - begin);
        if (pick(2) == 0) end -= pick(std::min(end - begin, end - text.rfind(' ', end - 1) - 1));
        std::string phrase = text.substr(begin, end - begin);
        if (phrase.empty() || phrase.front() == ' ' || phrase.back() == ' ') continue;
        if (pick(8) == 0) phrase[pick(phrase.size())] = '%';
        // Now and then words of the vocabulary side by side, which the pages seldom hold.
        if (pick(5) == 0) {
            phrase = vocabulary[pick(vocabulary.size())] + " " + common[pick(common.size())];
        }
        phrases.push_back(phrase);
    }

    struct Answer {
        int32_t total = 0;
        std::vector<std::string> rows;
    };
    // How many phrases were answered without reading any page's text, and how many read every
    // page's text.
    bool placesMarked = true;
    auto answers = [&](int& fromPlacesAlone, int& everyText) {
        SearchRun run{openConnection(readSettings()), 0.0};
        std::vector<Answer> all;
        fromPlacesAlone = 0;
        everyText = 0;
        for (const std::string& phrase : phrases) {
            SCOPED_TRACE("phrase " + phrase);
            const SearchResult result = run.search({"\"" + phrase + "\"", {0, 1000}});
            EXPECT_EQ(SearchResult::Outcome::Listed, result.outcome);
            Answer answer;
            answer.total = result.total;
            for (const ResultRow& row : result.rows) {
                answer.rows.push_back(row.id + " " + row.name + " " + row.url);
            }
            const std::string count = run.phraseStatements("\"" + phrase + "\"").count;
            if (count.find("filecontents") == std::string::npos) ++fromPlacesAlone;
            const bool narrowed = count.find("id in (") != std::string::npos;
            if (count.find("filecontents") != std::string::npos && !narrowed) ++everyText;
            // With the places, only a phrase with "%", an empty piece (no text, a doubled,
            // leading or trailing space), more than 8 pieces or one longer than the table keeps
            // words reads every page's text.
            bool plain = !phrase.empty() && phrase.find('%') == std::string::npos &&
                         phrase.find("  ") == std::string::npos && phrase.front() != ' ' &&
                         phrase.back() != ' ';
            std::istringstream pieces(phrase);
            size_t pieceCount = 0;
            for (std::string piece; pieces >> piece; ++pieceCount) {
                plain = plain && piece.size() < 45;
            }
            plain = plain && pieceCount <= 8;
            if (plain && placesMarked) {
                EXPECT_TRUE(count.find("filecontents") == std::string::npos || narrowed) << count;
            }
            all.push_back(answer);
        }
        return all;
    };
    int fromPlacesAlone = 0;
    int everyText = 0;
    const std::vector<Answer> fromPlaces = answers(fromPlacesAlone, everyText);
    db.execute("delete from positions where page=0");
    placesMarked = false;
    int withoutMark = 0;
    int everyTextWithoutMark = 0;
    const std::vector<Answer> fromText = answers(withoutMark, everyTextWithoutMark);
    std::cout << "phrases " << phrases.size() << ", from places alone " << fromPlacesAlone
              << ", every text read " << everyText << " (without the places' mark "
              << everyTextWithoutMark << ")" << std::endl;
    int found = 0;
    for (size_t i = 0; i < phrases.size(); ++i) {
        SCOPED_TRACE("phrase " + phrases[i]);
        Answer scan;
        for (const auto& row : db.rows("select id, name, url from pages where filecontents like '%" +
                                       phrases[i] + "%' order by id")) {
            scan.rows.push_back(row.at(0) + " " + row.at(1) + " " + row.at(2));
        }
        scan.total = static_cast<int32_t>(scan.rows.size());
        EXPECT_EQ(scan.total, fromPlaces[i].total);
        EXPECT_EQ(scan.rows, fromPlaces[i].rows);
        EXPECT_EQ(scan.total, fromText[i].total);
        EXPECT_EQ(scan.rows, fromText[i].rows);
        if (scan.total > 0) ++found;
    }
    // Most phrases are found, on up to every page; many are answered from the places alone
    // (the others where a word the table cut stands, or with "%"), none once the places are
    // not marked complete, when many more read every page's text.
    EXPECT_GT(found, 200);
    EXPECT_GT(fromPlacesAlone, 100);
    EXPECT_EQ(0, withoutMark);
    EXPECT_GT(everyTextWithoutMark, everyText + 100);
}

// The lean statements against the ones that stored every row, over every results page of a
// table of searches on one fixture set: the same count, the same rows, every row on exactly
// one page, rows of equal count by page, and each page's lines as the stored rows give them;
// then ranges that the count clamps. Besides rows made by hand, pages indexed as the importer
// indexes them, whose words and text agree as a phrase narrowed by a word needs them to.
TEST_F(SearchQueryTest, LeanStatementsListWhatStoredRowsListed) {
    const int pageCount = 25;
    for (int i = 0; i < pageCount; ++i) {
        const std::string name = i == 3 ? "" : i == 4 ? "x" : "Page <" + std::to_string(i) + ">";
        const std::string text = i % 4 == 0 ? "the big cat sat" : "a bigcat & co";
        const int page = db.addPage(name, "http://host/" + std::to_string(i) + "?a&b", text);
        db.addWord("g", page, 1);            // the row that marks a page whose words are stored
        if (i % 4 == 0) db.addWord("big", page, 1);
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
    {
        const std::string longWord = "pneumonoultramicroscopicsilicovolcanoconiosisxyz";  // 48
        Indexer indexer;
        indexer.commonWords.add("the");
        indexer.commonWords.add("this");
        CoutCapture progress;
        for (int i = 0; i < 14; ++i) {
            std::string body = "<p>the tutorial: <b>mysql</b> and postgresql</p>";
            if (i % 2 == 0) body += " use the python tutorial for sql and nosql tables";
            if (i % 3 == 0) body += " foreign <i>key</i> constraint, foreign keys";
            if (i % 5 == 0) body += " a very " + longWord + " word";
            if (i == 7) body += "<a title=\"python tutorial hidden\" href=\"x.html\">tutorials</a>";
            if (i == 9) body += "<style>python tutorial styled</style> pythontutorial";
            body += " tutorial number" + std::string(1, static_cast<char>('a' + i));
            ASSERT_NE(0, indexer.indexPage("http://indexed/" + std::to_string(i) + ".html",
                                           "<html><title>Indexed " + std::to_string(i) +
                                               "</title><body>" + body + "</body></html>"));
        }
    }

    const std::string texts[] = {
        "cat", "Cat Dog", "cat dog fish", "dog ca%t", "%", "ca%t", "the", "th%", "zebra",
        "cat zebra", "\"big cat\"", "\"2006\"", "\"no such\"", "cat ", "dog+cat", "fish %",
        "fish cat fish dog", "dog cat dog",
        // Words that begin with "%": a list of words, none, every word; narrowed or not.
        "%sql", "%ql", "%s%l", "%zzz", "%%", "mysql %sql", "python %sql", "tutorial %", "python t%",
        "dog %at", "zebra %sql", "python %zzz",
        // Phrases: whole words and the start of the last one narrow; the first may be the end of
        // a word; common words, words in markup and style, "%" and words longer than the table
        // keeps are never relied on.
        "\"python tutorial\"", "\"ython tutor\"", "\"the python tutorial\"",
        "\"use the python tutorial\"", "\"the python\"", "\"python tutorial hidden\"",
        "\"python tutorial styled\"", "\"tutorial python\"", "\"foreign key constraint\"",
        "\"n key c\"", "\"sql and nosql\"", "\"and postgresql\"", "\"mysql % postgresql\"",
        "\"python  tutorial\"", "\"very pneumonoultra\"",
        "\"pneumonoultramicroscopicsilicovolcanoconiosisxyz word\"",
        "\"a very pneumonoultramicroscopicsilicovolcanoconiosisxyz word\"", "\"tutorial numberc\"",
        "\"tutorial numberz\"", "\"tutorial number\"",
    };
    // The phrases above whose statements read only some pages, or none.
    const std::set<std::string> narrowedPhrases = {
        "\"python tutorial\"", "\"ython tutor\"", "\"python  tutorial\"", "\"no such\"",
        "\"the python tutorial\"", "\"use the python tutorial\"", "\"the python\"",
        "\"python tutorial hidden\"", "\"python tutorial styled\"", "\"tutorial python\"",
        "\"foreign key constraint\"", "\"n key c\"", "\"sql and nosql\"", "\"very pneumonoultra\"",
        "\"pneumonoultramicroscopicsilicovolcanoconiosisxyz word\"",
        "\"a very pneumonoultramicroscopicsilicovolcanoconiosisxyz word\"", "\"tutorial numberc\"",
        "\"tutorial numberz\"",
    };
    // The same answers from the data rows and, with the rank index, from the index alone: beside
    // the word index (tables made before it took that index's place) and in its place.
    for (const std::string layout : {"plain", "rank index beside", "rank index alone"}) {
        SCOPED_TRACE(layout);
        if (layout == "rank index beside") db.execute(kAddRankIndex);
        if (layout == "rank index alone") db.execute("alter table words drop key WordIndex");
        for (const std::string& text : texts) {
            SCOPED_TRACE("text " + text);
            const bool phrase = text.find('"') != std::string::npos;
            std::vector<ListedRow> stored = storedRowSearch(db.connection(), text);
            // The stored statement named no order among equal counts; the lean one orders them by
            // page, then by row.
            std::stable_sort(stored.begin(), stored.end(),
                             [](const ListedRow& a, const ListedRow& b) {
                const long long countA = a.count.empty() ? 0 : std::stoll(a.count);
                const long long countB = b.count.empty() ? 0 : std::stoll(b.count);
                if (countA != countB) return countA > countB;
                if (a.page != b.page) return a.page < b.page;
                return a.wordId < b.wordId;
            });
            const int total = static_cast<int>(stored.size());
            if (phrase) {
                int selects = -1;
                const std::string count = build(text, true, selects).count;
                EXPECT_EQ(narrowedPhrases.count(text) == 1,
                          count.find(" id in (") != std::string::npos ||
                              count.find(" and false ") != std::string::npos)
                    << count;
            }
            // The page for a range as the count clamps it: its lines up to the paging links, and
            // what follows them.
            auto expectPage = [&](int askedStart, int askedEnd) {
                const SearchRange clamped = SearchRange{askedStart, askedEnd}.clamped(total);
                const int first = clamped.start;
                const int last = clamped.end;
                std::string out;
                {
                    CoutCapture capture;
                    writeResultsPage(searcher.search({text, {askedStart, askedEnd}}));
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
                SCOPED_TRACE("rows " + std::to_string(askedStart) + "-" + std::to_string(askedEnd));
                ASSERT_EQ(listed, out.substr(0, listed.size()));
                const std::string rest = out.substr(listed.size());
                if (total > 10) {
                    EXPECT_EQ(0u, rest.find("<p align=\"center\">More Results: ")) << rest;
                } else {
                    EXPECT_EQ("<hr>\n", rest);
                }
            };
            int pagesSeen = 0;
            for (int first = 0; first == 0 || first < total; first += 10) {
                ++pagesSeen;
                const int last = std::min(first + 10, total);
                expectPage(first, first + 10);
                // The stored statement's own page with its LIMIT ranks by the same counts.
                if (!phrase) {
                    const std::vector<ListedRow> storedPage =
                        storedRowSearch(db.connection(), text,
                                        std::to_string(first) + "," + std::to_string(last - first));
                    ASSERT_EQ(static_cast<size_t>(last - first), storedPage.size());
                    for (int r = first; r < last; ++r) {
                        EXPECT_EQ(stored[r].count, storedPage[r - first].count);
                    }
                }
            }
            EXPECT_EQ(total == 0 ? 1 : (total + 9) / 10, pagesSeen);
            // A start at or past the end, a reversed range, negative bounds, one too wide.
            const int ranges[][2] = {{total, total + 10}, {total + 5, total + 7}, {7, 3}, {-4, -2},
                                     {-5, 2147483647}, {total - 1, total}, {2, 2}};
            for (const auto& range : ranges) expectPage(range[0], range[1]);
        }
    }
}

TEST_F(SearchQueryTest, EveryStatementRunsThroughOneHelperThatReadsTheTotal) {
    struct Case {
        std::string statement;
        int64_t total;
        size_t rows;
    };
    const Case cases[] = {
        {"select count(*) from pages", 0, 1},
        {"select 'x', 42", 42, 1},
        {"select 7 from pages", 0, 0},  // no row: no total
        {"select 'abc'", 0, 1},         // a last column that is no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const StatementAnswer answer = searcher.run(c.statement);
        EXPECT_FALSE(answer.stopped);
        EXPECT_EQ(c.total, answer.total);
        EXPECT_EQ(c.rows, answer.rows.num_rows());
    }
    // The server stops a statement that outruns the limit; the run says so rather than throw.
    SearchRun quick{openConnection(readSettings()), 0.001};
    const StatementAnswer slow = quick.run(
        "select count(*) from information_schema.columns a, information_schema.columns b, "
        "information_schema.columns c");
    EXPECT_TRUE(slow.stopped);
    EXPECT_EQ(0u, slow.rows.num_rows());
    // Streamed, the rows come one by one, NULL as no text; a stop that the server sends after
    // some of them says so too, and so does one before any.
    std::vector<std::string> streamed;
    EXPECT_TRUE(searcher.stream("select 'a', null union all select 'b', 7",
                                [&streamed](const StreamedRow& row) {
                                    streamed.push_back(row.text(0) + "," + row.text(1) + "," +
                                                       (row.isNull(1) ? "null" : "") +
                                                       std::to_string(row.integer(1)));
                                }));
    EXPECT_EQ((std::vector<std::string>{"a,,null0", "b,7,7"}), streamed);
    SearchRun halting{openConnection(readSettings()), 0.3};
    int rowsBeforeTheStop = 0;
    EXPECT_FALSE(halting.stream("select sleep(0.1) from information_schema.collations LIMIT 10",
                                [&](const StreamedRow&) { ++rowsBeforeTheStop; }));
    EXPECT_LT(rowsBeforeTheStop, 10);
    EXPECT_FALSE(quick.stream("select 1 from information_schema.columns a, "
                              "information_schema.columns b, information_schema.columns c",
                              [](const StreamedRow&) {}));
    std::vector<int64_t> ids;
    EXPECT_THROW(searcher.streamIds("select id from no_such_table", ids), mysqlpp::BadQuery);
    // The connection serves the next statement after each.
    EXPECT_TRUE(searcher.streamIds("select 5 union all select 3", ids));
    EXPECT_EQ((std::vector<int64_t>{5, 3}), ids);
    EXPECT_TRUE(halting.streamIds("select 4", ids));
    // Quoting is the connection's: what the text holds cannot end the literal.
    EXPECT_EQ("'it\\'s'", searcher.quoted("it's"));
    EXPECT_EQ("'a\\\\b'", searcher.quoted("a\\b"));
    EXPECT_EQ("'%big cat%'", searcher.quoted("%big cat%"));
}

// A word's first results come from the rank index in ranked order: the listing reads the rows
// it shows, not every row of the word sorted.
TEST_F(SearchQueryTest, AWordsRankedRowsComeInOrderFromTheRankIndex) {
    db.execute(kAddRankIndex);
    for (int page = 1; page <= 300; ++page) {
        db.addWord("cat", page, page % 7);
        db.addWord("dog", page, 1);
    }
    db.rows("analyze table words");
    for (const std::string text : {"cat", "dog cat"}) {
        SCOPED_TRACE(text);
        const SearchStatements statements = searcher.wordStatements(text);
        bool wordsRead = false;
        // Narrowed to pages, every row is read to keep those on the pages, from the index alone.
        for (const auto& row : db.rows("explain " + (statements.rankedRows.empty()
                                                         ? statements.listing(0, 9)
                                                         : statements.rankedRows))) {
            // id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra
            if (row.at(2) != "words") continue;
            wordsRead = true;
            EXPECT_EQ("RankIndex", row.at(5));
            EXPECT_EQ(std::string::npos, row.at(9).find("filesort"));
        }
        EXPECT_TRUE(wordsRead);
    }
}

// A phrase that no word narrows reads every page's text: once for its total and its rows
// together, and once more only for a range past the first row that the listing leaves empty.
TEST_F(SearchQueryTest, APhraseSearchReadsTheTextOnceForItsTotalAndRows) {
    for (int i = 1; i <= 12; ++i) {
        const int page = db.addPage("p" + std::to_string(i), "http://host/" + std::to_string(i),
                                    i % 4 == 0 ? " x the beta" : " x gamma");
        db.addWord("x", page, 1);
        db.addWord(i % 4 == 0 ? "beta" : "gamma", page, 1);
    }
    // A common word: its rows name no page, and the first words are on too many pages, so
    // nothing narrows the phrases.
    db.addWord("the", 0, 0);
    struct Case {
        std::string phrase;
        SearchRange range;
        int32_t total;
        size_t rows;
        int listings;  // statements over `pages` the search runs
    };
    const Case cases[] = {
        {"\"x the\"", {0, 9}, 3, 3, 1},
        {"\"x the\"", {1, 9}, 3, 2, 1},
        {"\"gamma the\"", {0, 9}, 0, 0, 1},
        // The range starts past the last row: counted, then listed from where it lands.
        {"\"x the\"", {5, 9}, 3, 3, 3},
        {"\"gamma the\"", {5, 9}, 0, 0, 3},
        // An empty range lists nothing, so the count gives the total.
        {"\"x the\"", {0, 0}, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phrase + " from " + std::to_string(c.range.start));
        int building = 0;
        build(c.phrase, true, building);
        const int before = selectCount();
        const SearchResult result = searcher.search({c.phrase, c.range});
        EXPECT_EQ(SearchResult::Outcome::Listed, result.outcome);
        EXPECT_EQ(c.total, result.total);
        EXPECT_EQ(c.rows, result.rows.size());
        EXPECT_EQ(building + c.listings, selectCount() - before);
    }
}

// Phrases sampled from the text of generated pages, changed the ways a searcher writes them
// (cut words at both ends, "%" for a letter or a word, doubled spaces, common words, words that
// are the start of others, words longer than the table keeps, words no page has): the index
// must list exactly the pages the scan of every page's text lists, in the same order, with the
// rank index and without it, on InnoDB and on MyISAM, there with pages whose words were lost.
TEST_F(SearchQueryTest, PhrasesFromTheIndexListWhatTheTextScanLists) {
    for (const std::string engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine);
        db.recreateTables(engine);
        std::vector<std::string> vocabulary;
        {
            std::istringstream words(
                "the and of a cat cats catalogue at dog do dogma key keys foreign constraint full text "
                "search searching sea on ion g tion pneumonoultramicroscopicsilicovolcanoconiosisxyz");
            for (std::string word; words >> word;) vocabulary.push_back(word);
        }
        const std::vector<std::string> common = {"the", "and", "of", "a"};
        std::mt19937 random(20061);
        auto pick = [&random](size_t count) {
            return std::uniform_int_distribution<size_t>(0, count - 1)(random);
        };
        // Rarer words, so that some phrases leave few pages to read.
        for (int i = 0; i < 60; ++i) {
            std::string word;
            for (size_t letter = 0; letter < 2 + pick(4); ++letter) word += "abkrst"[pick(6)];
            vocabulary.push_back(word);
        }
        {
            Indexer indexer;
            for (const std::string& word : common) {
                indexer.commonWords.add(word);
                db.addWord(word, 0, 0);
            }
            CoutCapture progress;
            for (int i = 0; i < 120; ++i) {
                std::string body;
                const size_t words = 4 + pick(24);
                for (size_t w = 0; w < words; ++w) {
                    // Markup ends a word as a space does.
                    body += (pick(6) == 0 ? "<b>" : " ") + vocabulary[pick(vocabulary.size())];
                }
                ASSERT_NE(0, indexer.indexPage("http://gen/" + std::to_string(i) + ".html",
                                               "<html><body>" + body + "</body></html>"));
            }
        }
        // Pages stored without their words, as a store that failed half-way leaves them where the
        // tables have no transactions.
        if (engine == "MyISAM") db.execute("delete from words where page in (5, 40, 77)");

        SearchRun scan{openConnection(readSettings()), 0.0};
        std::vector<std::string> texts;
        {
            mysqlpp::Query query = scan.connection().query("select filecontents from pages");
            const mysqlpp::StoreQueryResult stored = query.store();
            for (size_t r = 0; r < stored.num_rows(); ++r) texts.push_back(stored[r][0].c_str());
        }
        std::vector<std::string> phrases;
        for (int i = 0; i < 300; ++i) {
            std::string phrase;
            if (pick(8) == 0) {
                // Words in an order no page may have.
                for (size_t w = 0; w < 2 + pick(3); ++w) {
                    phrase += (w ? " " : "") + vocabulary[pick(vocabulary.size())];
                }
            } else {
                const std::string& text = texts[pick(texts.size())];
                const size_t from = pick(text.size());
                phrase = text.substr(from, 1 + pick(40));
            }
            if (pick(5) == 0) phrase[pick(phrase.size())] = '%';
            if (pick(10) == 0) {
                const size_t space = phrase.find(' ', 1);
                const size_t next = space == std::string::npos ? space : phrase.find(' ', space + 1);
                if (next != std::string::npos) phrase.replace(space + 1, next - space - 1, "%");
            }
            if (pick(10) == 0) {
                const size_t space = phrase.find(' ');
                if (space != std::string::npos) phrase.insert(space, " ");
            }
            phrases.push_back(phrase);
        }

        for (const std::string layout : {"plain", "rank index beside", "rank index alone",
                                         "vocabulary made before its index of cut words"}) {
            SCOPED_TRACE(layout);
            if (layout == "rank index beside") db.execute(kAddRankIndex);
            if (layout == "rank index alone") db.execute("alter table words drop key WordIndex");
            if (layout == "vocabulary made before its index of cut words") {
                db.execute("alter table vocabulary drop key CutIndex, drop column cut");
            }
            int narrowed = 0;
            int found = 0;
            for (const std::string& phrase : phrases) {
                SCOPED_TRACE("phrase \"" + phrase + "\"");
                std::vector<std::string> expected;
                {
                    mysqlpp::Query query =
                        scan.connection().query("select id from pages where filecontents like " +
                                                scan.quoted("%" + phrase + "%") + " order by id");
                    const mysqlpp::StoreQueryResult rows = query.store();
                    for (size_t r = 0; r < rows.num_rows(); ++r) expected.push_back(rows[r][0].c_str());
                }
                const std::string text = "\"" + phrase + "\"";
                const std::string count = searcher.phraseStatements(text).count;
                if (count.find(" id in (") != std::string::npos ||
                    count.find(" and false ") != std::string::npos) {
                    ++narrowed;
                }
                const SearchResult result = searcher.search({text, {0, 1000}});
                ASSERT_EQ(SearchResult::Outcome::Listed, result.outcome);
                EXPECT_EQ(static_cast<int32_t>(expected.size()), result.total);
                std::vector<std::string> listed;
                for (const ResultRow& row : result.rows) listed.push_back(row.id);
                EXPECT_EQ(expected, listed);
                if (!expected.empty()) ++found;
            }
            // Many phrases are read from few pages, and most are on some page.
            EXPECT_GT(narrowed, 100);
            EXPECT_GT(found, 200);
        }
    }
}
