/*
 * Runs the search mode of the CGI program against a test database and checks the responses it
 * writes. Each test stores pages and word rows, sends a request through getPage, postForm or
 * runCgi, and compares the output with text put together by the support builders and the helpers
 * below. Rows have to be stored before the request, because each response is built from what the
 * tables hold then. Most comparisons are of the whole response, passed through maskSearchTime
 * first; the others look for the parts that matter to the case.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "front/Html.h"
#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TestDb.h"

namespace {

// Has no newline of its own: in the expected pages kRule follows it directly on the same line.
const std::string kNoResults = "<h2>Sorry No Results were found</h2>";
const std::string kRule = "<hr>\n";

class SearchPageTest : public testing::Test {
protected:
    // GoogleTest constructs a new fixture for each test, so every test starts from recreated
    // tables and none has to clean up.
    SearchPageTest() { db.recreateTables(); }

    // n pages holding word, the first with count n, the last with count 1.
    std::vector<int> addRankedPages(int n, const std::string& word) {
        // Filled in insertion order, which is also rank order because the counts fall, so ids[row]
        // is the page expected at results row `row`. With n = 25, row 0 has count 25 and row 24
        // has count 1.
        std::vector<int> ids;
        for (int i = 0; i < n; ++i) {
            ids.push_back(
                db.addPage("Page " + std::to_string(i), "http://host/" + std::to_string(i)));
            // The counts are all different, so the expected order never depends on how ties are
            // broken.
            db.addWord(word, ids.back(), n - i);
        }
        return ids;
    }

    // index must be the position the page had in addRankedPages, since name and URL are rebuilt
    // from it; the id is passed separately because the database assigns it.
    std::string rankedBlock(int index, int pageId, int count, const std::string& textHtml) {
        return wordBlock(pageId, "Page " + std::to_string(index),
                         "http://host/" + std::to_string(index), count, textHtml);
    }

    TestDb db;
};

// find is pasted in as it is, so callers pass it already encoded for a URL. The newline stays
// outside the bold tags.
std::string pagingLink(const std::string& find, int page, bool current) {
    // Pages count from 0 and the end is not cut to the total: page 2 of 25 results still links to
    // start=20 and end=30.
    const std::string a =
        "<a href=\"vornik.exe?mode=search&find=" + find + "&start=" + std::to_string(page * 10) +
        "&end=" + std::to_string(page * 10 + 10) + "\">" + std::to_string(page) + "</a>";
    return (current ? "<b>" + a + "</b>" : a) + "\n";
}

// pages is the total divided by ten and rounded up, worked out by the caller: 25 results give 3
// links, 11 give 2.
std::string pagingBlock(const std::string& find, int pages, int current) {
    std::string text = "<p align=\"center\">More Results: ";
    for (int i = 0; i < pages; ++i) text += pagingLink(find, i, i == current);
    return text + "</p>\n";
}

}  // namespace

// The rows are stored with counts 3, 10, 5 and must come back as 10, 5, 3. "Cat" finds the stored
// "cat" but is shown as typed.
TEST_F(SearchPageTest, WordSearchListsPagesByDescendingCountWithStoredValuesEscaped) {
    const int plain = db.addPage("Plain page", "http://plain.example/");
    const int short1 = db.addPage("B", "http://b.example/");
    const int odd = db.addPage("<C & Co's \"page\">", "http://c.example/?x=1&y=\"2\"");
    db.addWord("cat", plain, 3);
    db.addWord("cat", short1, 10);
    db.addWord("cat", odd, 5);
    db.addWord("cats", plain, 50);  // another word: not listed

    // The one-letter name "B" is too short to serve as link text, so the URL takes its place. The
    // name and URL of the third page must come out with their markup characters escaped.
    const std::string body =
        resultsHeader("Cat", 0, 3, 3) +
        wordBlock(short1, "http://b.example/", "http://b.example/", 10, "Cat") +
        wordBlock(odd, "&lt;C &amp; Co&#39;s &quot;page&quot;&gt;",
                  "http://c.example/?x=1&amp;y=&quot;2&quot;", 5, "Cat") +
        wordBlock(plain, "Plain page", "http://plain.example/", 3, "Cat") + kRule;
    // From a paging link, from the home page's form and from the results page's form.
    for (const CgiResponse& response :
         {getPage("mode=search&find=Cat"), postForm("mode=search", "T1=Cat&search=Search"),
          postForm("mode=search", "T1=Cat")}) {
        EXPECT_EQ(searchResponse("Cat", body, 3), maskSearchTime(response.out));
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
    }
}

// Only page Two holds both words. The count shown is 4, that of the last word "dog", and not the 2
// of "cat".
TEST_F(SearchPageTest, SeveralWordsListOnlyPagesHoldingEveryWord) {
    const int one = db.addPage("One", "http://host/1");
    const int two = db.addPage("Two", "http://host/2");
    const int three = db.addPage("Three", "http://host/3");
    db.addWord("cat", one, 1);
    db.addWord("cat", two, 2);
    db.addWord("dog", two, 4);
    db.addWord("dog", three, 9);
    db.addWord("fish", three, 1);

    EXPECT_EQ(searchResponse("cat dog",
                             resultsHeader("cat dog", 0, 1, 1) +
                                 wordBlock(two, "Two", "http://host/2", 4, "cat dog") + kRule,
                             3),
              maskSearchTime(getPage("mode=search&find=cat%20dog").out));

    // No page holds all the words, or the text holds no word: no results, never the pages of
    // the last word alone.
    struct Case {
        // Sent as it stands, while textHtml is the same text as the page shows it, decoded and
        // escaped.
        std::string query;
        std::string textHtml;
    };
    // In a GET query "+" separates words but is shown unchanged, unlike "%20", which becomes a
    // space. "dog+cat+fish" narrows to page Two after "cat", and "fish" is only on page Three, so
    // nothing is left. Digits are no letters, so "2006" holds no word.
    const Case cases[] = {
        {"mode=search&find=cat%20fish", "cat fish"},
        {"mode=search&find=dog+cat+fish", "dog+cat+fish"},
        {"mode=search&find=123%20456", "123 456"},
        {"mode=search&find=%20%20", "  "},
        {"mode=search&find=2006", "2006"},
        {"mode=search&find=zebra", "zebra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(
            searchResponse(c.textHtml, resultsHeader(c.textHtml, 0, 0, 0) + kNoResults + kRule, 3),
            maskSearchTime(getPage(c.query).out));
    }
}

TEST_F(SearchPageTest, EmptyTextOrNoFormEntryShowsNoResults) {
    // A stored word and page, so that finding nothing comes from the empty text and not from empty
    // tables.
    db.addWord("cat", db.addPage("Cat", "http://host/c"), 1);
    const std::string expected =
        searchResponse("", resultsHeader("", 0, 0, 0) + kNoResults + kRule, 1);
    EXPECT_EQ(expected, maskSearchTime(postForm("mode=search", "T1=&search=Search").out));
    CgiRequest noFields;  // any five characters, and no "=" for the form parser to read
    // Only the method and the query are set, so no T1 field arrives; the page must equal the one
    // for an empty T1.
    noFields.method = "POST";
    noFields.query = "xxxxxsearch";
    EXPECT_EQ(expected, maskSearchTime(runCgi(noFields).out));
}

// A phrase matches anywhere in the text, even ending inside a word: "big cat" is found in "a big
// catalogue". The doubled space in "big  cat" and the joined "bigcat" do not match.
TEST_F(SearchPageTest, PhraseSearchMatchesTheNormalizedTextInsidePages) {
    const int hit = db.addPage("Hit", "http://host/hit", "the big cat sat");
    const int miss = db.addPage("Miss", "http://host/miss", "big  cat and a bigcat");
    const int noName = db.addPage("", "http://host/noname", "a big catalogue");
    // Each page's words, as an import stores them.
    for (const auto& [page, words] : std::vector<std::pair<int, std::vector<std::string>>>{
             {hit, {"the", "big", "cat", "sat"}},
             {miss, {"big", "cat", "and", "a", "bigcat"}},
             {noName, {"a", "big", "catalogue"}}}) {
        // Phrase searches use word rows to choose which pages to read, so a page stored without
        // them could be passed over.
        for (const std::string& word : words) db.addWord(word, page, 1);
    }

    // The quotes that mark a phrase are part of the text shown, so they appear escaped.
    const std::string text = "&quot;Big Cat&quot;";
    EXPECT_EQ(
        searchResponse(text,
                       resultsHeader(text, 0, 2, 2) + phraseBlock(hit, "Hit", "http://host/hit") +
                           phraseBlock(noName, "http://host/noname", "http://host/noname") + kRule,
                       3),
        maskSearchTime(getPage("mode=search&find=%22Big%20Cat%22").out));

    // Without letters the pattern is "%%": every page.
    const std::string out = getPage("mode=search&find=%222006%22").out;
    // The total of 3 shows that all pages matched; the default end of 9 is cut to it.
    EXPECT_NE(std::string::npos, out.find(" displaying results 0-3 of 3 "));
}

TEST_F(SearchPageTest, CommonWordRowsAreCountedAndNamedAsCommon) {
    // A row with page 0 and count 0 stands for a common word; it belongs to no page, so its result
    // is a line without a link.
    db.addWord("the", 0, 0);
    db.addWord("this", 0, 0);
    const int page = db.addPage("Theory", "http://host/t");
    db.addWord("theory", page, 2);

    EXPECT_EQ(searchResponse("the", resultsHeader("the", 0, 1, 1) + commonWordLine() + kRule, 1),
              maskSearchTime(getPage("mode=search&find=the").out));
    // The two common rows count towards the total of 3 and, with count 0, come after "theory" with
    // 2. The "%" at the end of the query has no hex digits after it and is kept as the wildcard.
    EXPECT_EQ(searchResponse("th%",
                             resultsHeader("th%", 0, 3, 3) +
                                 wordBlock(page, "Theory", "http://host/t", 2, "th%") +
                                 commonWordLine() + commonWordLine() + kRule,
                             1),
              maskSearchTime(getPage("mode=search&find=th%").out));
}

TEST_F(SearchPageTest, RangeIsClampedLimitedAndPaged) {
    const std::vector<int> ids = addRankedPages(25, "cat");
    struct Case {
        std::string range;
        int start, end;  // as shown
        // The rows expected in the listing, as positions in ids; the shown end is exclusive, so
        // 0-9 lists rows 0 to 8.
        int firstRow, rows;
        bool paging;
        int currentLink;
    };
    // The total is 25. An end past it is cut, so 20-30 shows five rows; a start at or past it,
    // such as 50, goes back to 0. An end that is no number gives the default range as a whole, so
    // the 24 beside it is not kept. A negative end becomes 0, which lists no rows but still shows
    // the header and paging links.
    const Case cases[] = {
        {"", 0, 9, 0, 9, true, 0},
        {"&start=10&end=20", 10, 20, 10, 10, true, 1},
        {"&start=20&end=30", 20, 25, 20, 5, true, 2},
        {"&start=50&end=20", 0, 20, 0, 20, true, 0},
        {"&start=2147483647&end=2147483647", 0, 25, 0, 25, true, 0},
        {"&start=24&end=abc", 0, 9, 0, 9, true, 0},
        // Hand-made ranges are clamped, never sent as a negative LIMIT.
        {"&start=-5&end=9", 0, 9, 0, 9, true, 0},
        {"&start=-2147483648&end=2147483647", 0, 25, 0, 25, true, 0},
        {"&start=5&end=-1", 0, 0, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("range \"" + c.range + "\"");
        std::string body = resultsHeader("cat", c.start, c.end, 25);
        for (int row = c.firstRow; row < c.firstRow + c.rows; ++row) {
            // The count is 25 minus the row, as addRankedPages stored it: row 10 is "Page 10" with
            // count 15.
            body += rankedBlock(row, ids[row], 25 - row, "cat");
        }
        // The number of links follows from the total and not from the range, so it is 3 in every
        // case.
        body += pagingBlock("cat", 3, c.currentLink) + kRule;
        EXPECT_EQ(searchResponse("cat", body, 25),
                  maskSearchTime(getPage("mode=search&find=cat" + c.range).out));
    }
}

TEST_F(SearchPageTest, PagingBlockOnlyAboveTenResults) {
    const std::vector<int> ids = addRankedPages(11, "cat");
    // Removes only the word row, leaving ten results. The page itself stays, which is why
    // searchResponse is given 11 in both checks while the total goes from 10 to 11.
    db.execute("delete from words where page=" + std::to_string(ids.back()));

    std::string body = resultsHeader("cat", 0, 9, 10);
    for (int row = 0; row < 9; ++row) body += rankedBlock(row, ids[row], 11 - row, "cat");
    EXPECT_EQ(searchResponse("cat", body + kRule, 11),
              maskSearchTime(getPage("mode=search&find=cat").out));

    // Puts back the count of 1 the row had, so the listed rows stay the same and only the total
    // and the paging block change.
    db.addWord("cat", ids.back(), 1);
    body = resultsHeader("cat", 0, 9, 11);
    for (int row = 0; row < 9; ++row) body += rankedBlock(row, ids[row], 11 - row, "cat");
    EXPECT_EQ(searchResponse("cat", body + pagingBlock("cat", 2, 0) + kRule, 11),
              maskSearchTime(getPage("mode=search&find=cat").out));
}

// Follows a paging link taken from a real response, so the text has to survive form decoding,
// escaping, link encoding and query decoding in turn.
TEST_F(SearchPageTest, PagingLinksCarryAnySearchTextToTheNextPage) {
    for (int i = 0; i < 12; ++i) {
        const int id = db.addPage("P" + std::to_string(i), "http://host/" + std::to_string(i),
                                  "x bigcat is here");
        // For the second case, which comes down to the word "cat"; the page text holds only
        // "bigcat", which the phrase of the first case finds.
        db.addWord("cat", id, 1);
        // The rows the indexer stores with that text, which a phrase finds its pages by.
        for (const char* word : {"x", "bigcat", "is", "here"}) db.addWord(word, id, 1);
    }
    struct Case {
        std::string text;  // as typed into the form
        std::string postBody;
        std::string encoded;  // as the paging links carry it
    };
    // A form body writes a space as "+", the links write it as "%20". A typed "+" must be "%2B" in
    // both.
    const Case cases[] = {
        {"\"Big&Cat\" 100%+", "T1=%22Big%26Cat%22+100%25%2B", "%22Big%26Cat%22%20100%25%2B"},
        {"CAT&'<>'", "T1=CAT%26%27%3C%3E%27", "CAT%26%27%3C%3E%27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string first = postForm("mode=search", c.postBody).out;
        EXPECT_NE(std::string::npos, first.find("<title>Vornik Search Results for " +
                                                htmlEscape(c.text) + "</title>"));
        EXPECT_NE(std::string::npos, first.find("displaying results 0-9 of 12 "));
        const std::string href = "<a href=\"vornik.exe?";
        // Searching starts at "More Results: " so that no earlier link on the page is taken for a
        // paging link. The first link found is page 0, the next one page 1.
        const size_t linkAt = first.find(href + "mode=search&find=", first.find("More Results: "));
        const size_t secondLink = first.find(href, linkAt + 1);
        // Stops the test here, since the positions below would be meaningless without a second
        // link.
        ASSERT_NE(std::string::npos, secondLink);
        const size_t queryAt = secondLink + href.size();
        // The link ends at the next quote; quotes within the search text are encoded as "%22" and
        // cannot cut it short.
        const std::string query = first.substr(queryAt, first.find('"', queryAt) - queryAt);
        EXPECT_EQ("mode=search&find=" + c.encoded + "&start=10&end=20", query);

        const std::string next = getPage(query).out;
        EXPECT_NE(std::string::npos,
                  next.find("<title>Vornik Search Results for " + htmlEscape(c.text) + "</title>"));
        // The link asks for 10-20, and the end is cut to the total of 12.
        EXPECT_NE(std::string::npos, next.find("You searched for: " + htmlEscape(c.text) +
                                               " displaying results 10-12 of 12 "));
        // Encoding the text again for this page must give the same link, now bold as the current
        // one.
        EXPECT_NE(std::string::npos, next.find(pagingLink(c.encoded, 1, true)));
    }
}

TEST_F(SearchPageTest, ErrorsEndThePageThroughTheFrontEnd) {
    const int page = db.addPage("Here", "http://host/here");
    db.addWord("cat", page, 5);
    // Ranks second with count 3 and is included in the total of 2, although no page can be shown
    // for it.
    db.addWord("cat", 99, 3);  // no such page

    // A missing page ends the listing at its row.
    EXPECT_EQ(responseStart() + pageHead("Vornik Search Results for cat", false, false) +
                  resultsHeader("cat", 0, 2, 2) +
                  wordBlock(page, "Here", "http://host/here", 5, "cat") + responseEnd() +
                  "end of results",
              maskSearchTime(getPage("mode=search&find=cat").out));

    // A rest too short for its positions fails before the page starts.
    for (const std::string query :
         {"mode=search&find=", "mode=search&", "mode=search&find=cat&st"}) {
        SCOPED_TRACE(query);
        const std::string out = getPage(query).out;
        // Position 0 means the output begins with this text. What follows the function name in the
        // exception message differs between standard libraries, so it is not compared.
        EXPECT_EQ(0u, out.find(responseStart() + responseEnd() + "basic_string::substr")) << out;
    }

    // An unreachable database: the page head, then the failure; the reason only on stderr.
    const CgiResponse response = runCgi(unreachableDatabase("mode=search&find=cat"));
    EXPECT_EQ(responseStart() + pageHead("Vornik Search Results for cat", false, false) +
                  responseEnd() + "not connected to the database",
              response.out);
    // Only the start is fixed; the rest is the reason for the failure.
    EXPECT_EQ(0u, response.err.find("Connection failed: ")) << response.err;
    EXPECT_EQ(0, response.exitStatus);
}

// Checks only the frame of the page: a normal exit, nothing on stderr, the usual start and the
// closing tags. What the searches find is left open.
TEST_F(SearchPageTest, HostileInputGivesAWholePage) {
    addRankedPages(3, "cat");
    std::string manyWords;
    for (int i = 0; i < 300; ++i) manyWords += "cat%20";
    // Covers very long text, more words than a search uses, wildcards alone, quotes and SQL in
    // words and phrases, broken percent codes, numbers too large for an int, and zero and control
    // bytes.
    const std::string queries[] = {
        "mode=search&find=" + std::string(100000, 'a'),
        "mode=search&find=" + manyWords,
        "mode=search&find=%",
        "mode=search&find=%25%25%20%25",
        "mode=search&find=cat'%20or%201=1%20--%20&start=0&end=9",
        "mode=search&find=%22cat'%20or%20'1'='1%22",
        "mode=search&find=%zz%4&start=%&end=%",
        "mode=search&find=cat&start=99999999999999&end=-99999999999",
        "mode=search&find=%00%FF%0A",
    };
    for (const std::string& query : queries) {
        // Shortened because one of the queries is over 100,000 characters long.
        SCOPED_TRACE(query.substr(0, 60));
        const CgiResponse response = getPage(query);
        EXPECT_EQ(0, response.exitStatus);
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0u, response.out.find(responseStart()));
        EXPECT_NE(std::string::npos, response.out.find("</body></html>\n"))
            << response.out.substr(0, 2000);
    }
}

// "dog" comes first and is only on page One, so it must still narrow the search: page Two has the
// higher count for "cat" but must not be listed.
TEST_F(SearchPageTest, WordsAfterTheFirst32AreIgnoredAndThePageSaysSo) {
    const int one = db.addPage("One", "http://host/1");
    const int two = db.addPage("Two", "http://host/2");
    db.addWord("dog", one, 1);
    db.addWord("cat", one, 3);
    db.addWord("cat", two, 5);
    std::string words = "dog";
    // Adds 31 times "cat" to the one "dog", which makes exactly 32; repeated words count towards
    // the limit.
    for (int i = 1; i < 32; ++i) words += " cat";
    const std::string capLine = "<p><font face=\"Comic Sans MS\">Only the first 32 words were "
                                "searched for; the rest were ignored.</font></p>\n";
    struct Case {
        std::string text;
        std::string capLine;  // 32 words: the page as it always was
    };
    // No page holds "zebra" or "two", so if the words past the limit were searched for, the result
    // would be empty.
    const Case cases[] = {{words, ""}, {words + " zebra", capLine}, {words + " cat two", capLine}};
    for (const Case& c : cases) {
        // The texts begin alike, so the last twelve characters tell the cases apart.
        SCOPED_TRACE(c.text.substr(c.text.size() - 12));
        std::string query = c.text;
        // Searching on from the same position is enough, since the "%20" put there holds no space.
        for (size_t at = query.find(' '); at != std::string::npos; at = query.find(' ', at)) {
            query.replace(at, 1, "%20");
        }
        EXPECT_EQ(searchResponse(c.text,
                                 resultsHeader(c.text, 0, 1, 1) + c.capLine +
                                     wordBlock(one, "One", "http://host/1", 3, c.text) + kRule,
                                 2),
                  maskSearchTime(getPage("mode=search&find=" + query).out));
    }
}

TEST_F(SearchPageTest, ASearchOverItsTimeLimitStopsWithALineThatSaysSo) {
    const int page = db.addPage("Cat", "http://host/c");
    db.addWord("cat", page, 1);
    // Enough rows that counting every word takes well over a millisecond.
    db.addWord("apple", 1, 1);
    db.addWord("pear", 1, 2);
    // Each pass doubles the table: 3 rows become 3 * 65536 = 196608.
    for (int i = 0; i < 16; ++i) {
        db.execute("insert into words (word, page, count) select word, page, count from words");
    }
    const std::string rows = db.value("select count(*) from words");

    CgiRequest request;
    request.query = "mode=search&find=%";
    // The limit is given in seconds, so this is one millisecond.
    request.environment = {{"VORNIK_SEARCH_TIME_LIMIT", "0.001"}};
    const CgiResponse stopped = runCgi(request);
    // Compared without maskSearchTime: a stopped search shows the message in place of the results
    // header and its rows.
    EXPECT_EQ(searchResponse("%",
                             "<p><font face=\"Comic Sans MS\">The search was stopped: it took "
                             "longer than its limit of 0.001 seconds. Try fewer or more specific "
                             "words.</font></p>\n" +
                                 kRule,
                             1),
              stopped.out);
    EXPECT_EQ("", stopped.err);
    EXPECT_EQ(0, stopped.exitStatus);

    // 0: no limit at all; the default limit lets the same search through.
    for (const char* limit : {"0", ""}) {
        SCOPED_TRACE(std::string("limit \"") + limit + "\"");
        request.environment = {{"VORNIK_SEARCH_TIME_LIMIT", limit}};
        const std::string out = runCgi(request).out;
        // Only three different words are stored, far fewer than a wildcard may match before its
        // list is cut, so the total is every row of the table.
        EXPECT_NE(std::string::npos, out.find(" displaying results 0-9 of " + rows + " ")) << out;
        EXPECT_NE(std::string::npos, out.find("</body></html>\n"));
    }
}
