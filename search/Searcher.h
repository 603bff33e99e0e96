#pragma once

#include <mysql++/mysql++.h>

#include <cstdint>
#include <memory>
#include <string>

#include "db/ConnectionPool.h"

class CgiApp;

// The two statements of a search: the count of its results (one row, one column) and the
// results themselves in a stable order, around the LIMIT of a results page.
struct SearchStatements {
    std::string count;
    std::string listingHead;  // up to the LIMIT
    std::string listingTail;  // after it
    // The listing's last column is the count of all its rows, before the LIMIT, so a listing
    // that holds rows needs no count.
    bool countInListing = false;

    // The listing of the rows from start (0-based), at most rows of them.
    std::string listing(int64_t start, int64_t rows) const {
        return listingHead + " LIMIT " + std::to_string(start) + "," + std::to_string(rows) +
               listingTail;
    }
};

// One search request: its connection, the search text as received, the requested range, the
// row count and the time the database work took. Writes the results page body to std::cout.
class Searcher {
public:
    // Words a word search looks up; the ones after them are ignored and the page says so.
    static constexpr int kMaxWords = 32;
    // Rows one results page lists at most, whatever range a hand-made link asks for.
    static constexpr int32_t kMaxRowsShown = 1000;
    // Distinct stored words a last word beginning with "%" is turned into at most; with more,
    // it is looked up by its pattern alone.
    static constexpr int kMaxListedWords = 1000;

    // Reads the search text and range from the rest of a "mode=search" query (the paging
    // links' "&find=...&start=...&end=..."), by fixed positions; each piece is percent-decoded
    // after the cut, so an encoded "&" stays in the text. std::out_of_range when the rest is too
    // short for a position that is read. Numbers that cannot be read keep 0 and 9.
    void readRest(const std::string& rest);

    // The word search's statements over `words` rows (listing columns: count, page, and the
    // page's id, name and url, NULL when no page has that id), ordered by count, then page.
    // With several words it first runs the narrowing statements on query, each reading only the
    // distinct pages of its word; when one of them finds no page, or the text holds no word at
    // all, the statements match nothing. A last word that begins with "%" is first turned into
    // the list of the distinct words it matches, when they are few; a narrowed last word with
    // few rows is counted in the listing.
    SearchStatements wordStatements(mysqlpp::Query& query) const;
    // The phrase search's statements over `pages` rows (listing columns: id, name, url), by id.
    // When a word of the phrase that every page holding it must have a row for is rare enough,
    // the statements read only that word's pages (statements run on query to find them).
    SearchStatements phraseStatements(mysqlpp::Query& query) const;
    // The search text holds more words than a word search looks up.
    bool wordsCapped() const;

    // Phrase search when the search text holds a double quote, word search otherwise.
    void runSearch();
    void listWordResults();
    void listPhraseResults();

    // Moves negative bounds to 0 and lowers end to total; then a reversed range's start to 0
    // and a range wider than kMaxRowsShown to that width.
    void clampRange();
    // The search form and the summary line.
    void writeResultsHeader() const;
    // The "More Results" block of page links around the current range.
    void writePagingLinks() const;

    ConnectionLease connection;  // unconnected when connecting failed
    double seconds = 0.0;
    int32_t total = 0;
    int32_t start = 0;
    int32_t end = 9;
    std::string searchText;  // as received; only its normalized form reaches the statements
    double timeLimit = 10.0;  // seconds the search's statements may take together; 0: no limit

private:
    // Counts, clamps, lists one page of rows and writes the closing rule; a search stopped by
    // its time limit writes a line that says so instead.
    void listResults(bool phrase);
    // Starts a statement with the time the search has left, when it has a limit.
    void writeTimeLimit(mysqlpp::Query& query) const;
    void writeWordBlock(const mysqlpp::Row& row) const;
    void writePhraseBlock(const mysqlpp::Row& page) const;
    // Link, address and link-view lines of one page; countCell goes in the first row.
    void writePageLinks(const std::string& id, const std::string& name, const std::string& url,
                        const std::string& countCell) const;

    int64_t deadline = 0;  // process milliseconds when the statements' time runs out; 0: not set
};

// Builds the Searcher for a search page: the search text and range from the rest, or from the
// first form entry when the rest is empty (an empty text when there is none), the time limit
// from the settings, and the connection. A failed connect goes to std::cerr; the search then
// fails at its first statement.
Searcher openSearch(const CgiApp& app, const std::string& rest);
