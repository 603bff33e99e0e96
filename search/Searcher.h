#pragma once

#include <mysql++/mysql++.h>

#include <cstdint>
#include <memory>
#include <string>

#include "db/ConnectionPool.h"

class CgiApp;

// One search request: its connection, the search text as received, the requested range, the
// row count and the time the database work took. Writes the results page body to std::cout.
class Searcher {
public:
    // Reads the search text and range from the rest of a "mode=search" query (the paging
    // links' "&find=...&start=...&end=..."), by fixed positions; each piece is percent-decoded
    // after the cut, so an encoded "&" stays in the text. std::out_of_range when the rest is too
    // short for a position that is read. Numbers that cannot be read keep 0 and 9.
    void readRest(const std::string& rest);

    // Leaves the word search's final statement in query, not run. With several words it first
    // runs the narrowing statements on query; when one of them finds no page, or the text holds
    // no word at all, the final statement matches nothing.
    void buildWordQuery(mysqlpp::Query& query) const;
    // Leaves the phrase statement in query, not run.
    void buildPhraseQuery(mysqlpp::Query& query) const;

    // Phrase search when the search text holds a double quote, word search otherwise.
    void runSearch();
    void listWordResults();
    void listPhraseResults();

    // Lowers end to total, then moves a reversed range's start to 0.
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

private:
    using BuildStatement = void (Searcher::*)(mysqlpp::Query&) const;
    using WriteBlock = void (Searcher::*)(mysqlpp::Query&, const mysqlpp::Row&) const;

    // Counts, clamps, lists one page of rows and writes the closing rule.
    void listResults(BuildStatement build, WriteBlock writeBlock);
    void writeWordBlock(mysqlpp::Query& query, const mysqlpp::Row& row) const;
    void writePhraseBlock(mysqlpp::Query& query, const mysqlpp::Row& page) const;
    // Link, address and link-view lines of one page; countCell goes in the first row.
    void writePageLinks(const mysqlpp::Row& page, const std::string& countCell) const;
};

// Builds the Searcher for a search page: the search text and range from the rest, or from the
// first form entry when the rest is empty (an empty text when there is none), and the
// connection. A failed connect goes to std::cerr; the search then fails at its first statement.
Searcher openSearch(const CgiApp& app, const std::string& rest);
