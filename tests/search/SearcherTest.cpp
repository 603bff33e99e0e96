/*
 * The path of a search request is checked here piece by piece: reading the query's rest into text
 * and range, clamping that range to the total, and writing the header and paging links. The
 * writers print to standard output, so those tests put a CoutCapture in place before the call and
 * compare the captured text. Small helpers build a result without a database and the expected link
 * markup. The last test runs a search on a connection that was never opened.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "db/Connection.h"
#include "search/ResultsPage.h"
#include "search/SearchRequest.h"
#include "search/SearchRun.h"
#include "tests/support/CoutCapture.h"
#include "tests/support/SearchPages.h"

namespace {

// The elapsed time is left at its default, so tests that look at it set the seconds themselves.
SearchResult resultFor(const std::string& searchText, int32_t start, int32_t end, int32_t total) {
    SearchResult result;
    result.text = searchText;
    result.range = {start, end};
    result.total = total;
    return result;
}

// The caller passes the search text already percent-encoded. Page 2 links to start=20 and end=30,
// and the current page is the same link inside a bold tag.
std::string link(const std::string& find, int page, bool current) {
    const std::string a =
        "<a href=\"vornik.exe?mode=search&find=" + find + "&start=" + std::to_string(page * 10) +
        "&end=" + std::to_string(page * 10 + 10) + "\">" + std::to_string(page) + "</a>";
    return (current ? "<b>" + a + "</b>" : a) + "\n";
}

}  // namespace

TEST(SearcherReadRest, ReadsTextAndRangeByPosition) {
    struct Case {
        std::string rest;
        std::string searchText;
        int32_t start;
        int32_t end;
    };
    // Missing or unreadable numbers fall back to the range 0 to 9, and an end too large for 32
    // bits does the same. A negative start such as -3 comes through unchanged, because bounding
    // the range is the job of clamped().
    const Case cases[] = {
        {"&find=cat%20dog&start=10&end=20", "cat dog", 10, 20},
        {"&find=cat", "cat", 0, 9},
        {"&find=cat&start=abc&end=", "cat", 0, 9},
        {"&find=cat+dog", "cat+dog", 0, 9},
        {"&find=cat&start=500&end=510", "cat", 500, 510},
        {"&find=cat&start=-3&end=99999999999", "cat", -3, 9},
        {"&find=cat&start=10", "cat", 10, 9},  // no "&": end is read after "star"
        {"&find=cat&start=10&end=20&more=1", "cat", 10, 20},
        // Each piece is decoded after the cut: an encoded "&" stays in the text.
        {"&find=%22a%26b%22%20%2B%25x&start=%32%30&end=%2D1", "\"a&b\" +%x", 20, -1},
        {"&find=50%&start=0&end=9", "50%", 0, 9},
        {"&find=%4&start=%&end=%zz", "%4", 0, 9},
        {"&find=x&", "x", 0, 9},
        {"&fi&nd=xyz", "=xyz", 0, 9},  // "&" before position 5: the text runs to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rest \"" + c.rest + "\"");
        const SearchRequest request = readSearchRest(c.rest);
        EXPECT_EQ(c.searchText, request.text);
        EXPECT_EQ(c.start, request.range.start);
        EXPECT_EQ(c.end, request.range.end);
    }
}

TEST(SearcherReadRest, ShortRestsAreOutOfRange) {
    // "&find=" keeps "find=" itself as the range text, too short for "start=".
    for (const std::string rest : {"&", "&find", "&fin", "&find=", "&find=cat&s", "&find=cat&start",
                                   "&find=cat&start=1&en", "&find=cat&start=1&"}) {
        SCOPED_TRACE("rest \"" + rest + "\"");
        // The exception type is part of the contract: a rest cut off at these places must throw
        // and not fall back to the default range.
        EXPECT_THROW(readSearchRest(rest), std::out_of_range);
    }
}

TEST(SearcherClampRange, LowersEndToTotalResetsReversedStartAndBoundsTheRows) {
    struct Case {
        int32_t start, end, total;
        int32_t clampedStart, clampedEnd;
    };
    // The order of the steps shows in the rows. For 30-40 of 25 the end drops to 25, which leaves
    // the start behind it, so the start becomes 0. For a huge start and end of 100000 the start is
    // reset first and the limit of 1000 rows is applied after that, giving 0-1000.
    const Case cases[] = {
        {0, 9, 25, 0, 9},
        {20, 30, 25, 20, 25},
        {50, 20, 100, 0, 20},
        {0, 9, 0, 0, 0},
        {30, 40, 25, 0, 25},
        {INT32_MAX, INT32_MAX, 3, 0, 3},
        // Hand-made ranges: never a negative bound, never more rows than a page shows.
        {-5, 9, 25, 0, 9},
        {0, -5, 25, 0, 0},
        {-5, -5, 25, 0, 0},
        {INT32_MIN, 9, 25, 0, 9},
        {INT32_MIN, INT32_MIN, 25, 0, 0},
        {0, INT32_MAX, 5000, 0, 1000},
        {4500, INT32_MAX, 5000, 4500, 5000},
        {INT32_MAX, INT32_MAX, 100000, 0, 1000},
        {100, 99999, 100000, 100, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + " of " +
                     std::to_string(c.total));
        const SearchRange clamped = SearchRange{c.start, c.end}.clamped(c.total);
        EXPECT_EQ(c.clampedStart, clamped.start);
        EXPECT_EQ(c.clampedEnd, clamped.end);
    }
}

TEST(SearcherPagingLinks, WindowAroundTheCurrentPage) {
    struct Case {
        int32_t start, end, total;
        int first, last, current;  // current -1: none
    };
    // In these rows the last page is end / 10 + 5, held down to total / 10: an end of 510 out of
    // 1000 gives 56, while an end of 9 out of 25 gives 2. A start of 11 still marks page 1, but 15
    // marks no page.
    const Case cases[] = {
        {0, 9, 25, 0, 2, 0},    {0, 9, 1000, 0, 5, 0},   {500, 510, 1000, 1, 56, 50},
        {20, 25, 25, 0, 2, 2},  {0, 9, 11, 0, 1, 0},     {0, 20, 100, 0, 7, 0},
        {11, 21, 100, 0, 7, 1}, {15, 25, 100, 0, 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + " of " +
                     std::to_string(c.total));
        const SearchResult result = resultFor("cat", c.start, c.end, c.total);
        std::string expected = "<p align=\"center\">More Results: ";
        // A current page of -1 never equals the counter, so no link is made bold.
        for (int i = c.first; i <= c.last; ++i) expected += link("cat", i, i == c.current);
        expected += "</p>\n";
        CoutCapture capture;
        writePagingLinks(result);
        EXPECT_EQ(expected, capture.text());
    }
}

TEST(SearcherPagingLinks, CarryTheSearchTextPercentEncoded) {
    // The text mixes characters that are special in a URL, in HTML or in percent encoding itself,
    // so a link that skips the encoding would break the markup or cut the query short.
    const SearchResult result = resultFor("\"a&b\" <c>+50%", 0, 9, 11);
    CoutCapture capture;
    writePagingLinks(result);
    const std::string find = "%22a%26b%22%20%3Cc%3E%2B50%25";
    EXPECT_EQ("<p align=\"center\">More Results: " + link(find, 0, true) + link(find, 1, false) +
                  "</p>\n",
              capture.text());

    // What the link carries reads back as the same text.
    const SearchRequest next = readSearchRest("&find=" + find + "&start=10&end=20");
    // This closes the circle between writer and reader: if either changes its encoding alone,
    // following a paging link would search for different text.
    EXPECT_EQ(result.text, next.text);
    EXPECT_EQ(10, next.range.start);
    EXPECT_EQ(20, next.range.end);
}

TEST(SearcherResultsHeader, EscapesTheSearchTextAndShowsTheClampedRange) {
    SearchResult result = resultFor("<b>\"Tom & Jerry's\"</b>", 20, 25, 25);
    result.seconds = 0.016;
    CoutCapture capture;
    writeResultsHeader(result);
    const std::string out = capture.text();
    // The time is checked on the raw output, because the comparison below works on text that has
    // gone through maskSearchTime.
    EXPECT_NE(std::string::npos, out.find(" search took: 0.016 seconds "));
    EXPECT_EQ(resultsHeader("&lt;b&gt;&quot;Tom &amp; Jerry&#39;s&quot;&lt;/b&gt;", 20, 25, 25),
              maskSearchTime(out));
}

TEST(SearcherResultsHeader, SecondsUseTheDefaultFloatFormat) {
    struct Case {
        double seconds;
        std::string shown;
    };
    // Default stream formatting drops trailing zeros and a needless decimal point, so 0.0 shows as
    // "0" and 1.5 stays "1.5".
    const Case cases[] = {{0.0, "0"}, {0.016, "0.016"}, {1.5, "1.5"}, {12.345, "12.345"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        SearchResult result = resultFor("cat", 0, 0, 0);
        result.seconds = c.seconds;
        CoutCapture capture;
        writeResultsHeader(result);
        EXPECT_NE(std::string::npos, capture.text().find(" search took: " + c.shown + " seconds "));
    }
}

TEST(SearcherListing, UnopenedConnectionFailsBeforeAnyStatement) {
    // Passing true makes the connection report errors by throwing, which the expectations below
    // depend on.
    SearchRun run(std::make_unique<mysqlpp::Connection>(true), 10.0);
    CoutCapture capture;
    EXPECT_THROW(writeResultsPage(run.search({"cat", {0, 9}})), mysqlpp::ConnectionFailed);
    EXPECT_THROW(writeResultsPage(run.search({"\"big cat\"", {0, 9}})), mysqlpp::ConnectionFailed);
    // Nothing may be printed before the failure, so the caller can still write a complete error
    // page of its own.
    EXPECT_EQ("", capture.text());
}
