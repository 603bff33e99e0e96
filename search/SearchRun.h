#pragma once

#include <mysql++/mysql++.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/ConnectionPool.h"
#include "search/SearchRequest.h"
#include "search/SearchResult.h"

// Distinct stored words a word with "%" is turned into at most: the first of them in the order
// of the vocabulary (alphabetical), and the page says the rest were left out. Without a
// vocabulary, a last word beginning with "%" that matches more is looked up by its pattern
// alone.
constexpr int kMaxListedWords = 1000;

// The two statements of a search: the count of its results (one row, one column) and the
// results themselves in a stable order, around the LIMIT of a results page.
struct SearchStatements {
    std::string count;
    std::string listingHead;  // up to the LIMIT
    std::string listingTail;  // after it
    // The listing's last column is the count of all its rows, before the LIMIT, so a listing
    // that holds rows needs no count.
    bool countInListing = false;
    // A statement run to build them ran past the time limit: they are not to be run.
    bool stopped = false;
    // A word with "%" matched more stored words than kMaxListedWords: only the first are in.
    bool wildcardCapped = false;
    // A word search narrowed to some pages, or whose last word is a list of stored words, has
    // no count or listing: its results are the rows of rankedRows (columns count, page, id: the
    // last word's rows on every page), all of them (everyPage) or those whose page is among
    // onPages (in order, once each), counted and ranked here. A statement that names thousands
    // of pages costs the server more than the rows it reads; the rows of several words come
    // from the index in no one order, which the server would sort for the count and again for
    // the listing.
    std::string rankedRows;
    bool everyPage = false;
    std::vector<int64_t> onPages;

    // The listing of the rows from start (0-based), at most rows of them.
    std::string listing(int64_t start, int64_t rows) const {
        return listingHead + " LIMIT " + std::to_string(start) + "," + std::to_string(rows) +
               listingTail;
    }
};

// What one statement gave.
struct StatementAnswer {
    mysqlpp::StoreQueryResult rows;  // empty when stopped
    // The leading integer of the first row's last column, where a count and a counted listing
    // carry their count; 0 without a row.
    int64_t total = 0;
    bool stopped = false;  // the time limit struck
};

// One row of a streamed statement, as the server sent it: valid only while it is handed on.
struct StreamedRow {
    MYSQL_ROW fields;
    const unsigned long* lengths;

    bool isNull(size_t column) const { return fields[column] == nullptr; }
    std::string text(size_t column) const;
    // The column's leading decimal integer; 0 when it holds none.
    int64_t integer(size_t column) const;
};

// One search on one connection, which it owns: every statement goes through run(), which keeps
// the statements of the search within one time limit as a whole.
class SearchRun {
public:
    // timeLimit: seconds the search's statements may take together; 0: no limit.
    SearchRun(ConnectionLease connection, double timeLimit);

    // Builds and runs the statements for request and reads the rows of its range. A connection
    // that cannot run statements raises ConnectionFailed before any is sent.
    SearchResult search(const SearchRequest& request);

    // The word search's statements over `words` rows (listing columns: count, page, and the
    // page's id, name and url, NULL when no page has that id), ordered by count, then page.
    // With several words it first runs the narrowing statements, each reading only the pages of
    // its word (those of a whole word kept here among the pages found before, when these are
    // many); when one of them finds no page, or the text holds no word at all, the statements
    // match nothing. A last word that begins with "%" is first turned into the list
    // of the distinct words it matches, when they are few; a last word that is a list of
    // several words, or that follows narrowing words, is read as rankedRows rather than counted
    // and listed.
    SearchStatements wordStatements(const std::string& searchText);
    // The phrase search's statements over `pages` rows (listing columns: id, name, url), by id.
    // The words of the phrase that every page holding it must have a row for (the whole words
    // and the start of the last one, when no common word matches them) name the only pages
    // whose text can hold it: the statements read only the pages of all of them, rarest first
    // (statements run to find them). Without such a word they read every page's text. Before
    // all that, a phrase without "%" is answered from the word places where the tables keep
    // them complete (phraseFromPlaces).
    SearchStatements phraseStatements(const std::string& searchText);

    // Runs statement with the time the search has left in front of it, when it has a limit. A
    // statement the server stops for its time comes back stopped; other failures throw.
    StatementAnswer run(const std::string& statement);
    // Runs statement as run() does, but hands each row to onRow as it arrives rather than
    // storing them all: storing costs about a microsecond a row, more than the server's reading.
    // False when the time limit struck (after some rows, perhaps).
    bool stream(const std::string& statement,
                const std::function<void(const StreamedRow&)>& onRow);
    // The leading integers of the first column of statement's rows, in order, streamed; false
    // when the time limit struck.
    bool streamIds(const std::string& statement, std::vector<int64_t>& ids);
    // The stored words that pattern (holding "%") matches, from the vocabulary: at most
    // kMaxListedWords, the first in alphabetical order, read from an index range where the
    // pattern begins or ends with a letter.
    struct MatchedWords {
        bool fromVocabulary = false;  // false: the database has no vocabulary
        bool stopped = false;
        bool capped = false;  // more words match than the list holds
        std::vector<std::string> words;
    };
    MatchedWords wordsMatching(const std::string& pattern);
    // The stored words as long as the word column, which may be the start of longer words the
    // table cut, from the vocabulary's index of them: at most kMaxListedWords. A vocabulary
    // made before that index has them read from every entry when scanWithoutIndex, and gives
    // none otherwise (fromVocabulary false).
    MatchedWords cutWords(bool scanWithoutIndex);
    // value as an SQL string literal, quoted and escaped by the connection.
    std::string quoted(const std::string& value) const;
    // "(...)" of the values as SQL string literals, for an IN list.
    std::string quotedList(const std::vector<std::string>& values) const;

    mysqlpp::Connection& connection() const { return *lease; }
    // Gives the connection up, for a run after this one.
    ConnectionLease release() { return std::move(lease); }

private:
    // The statements of a phrase without "%" from the table of word places, where that table
    // holds every stored page's places: true when it made them (statements set, or stopped);
    // false when the phrase is to be found as before (no such table, a piece that matches too
    // many words or rows, an empty piece).
    bool phraseFromPlaces(const std::string& normalized, SearchStatements& statements);
    enum class Narrowed { No, Yes, Stopped };
    // The pages with a row for one of words, in order, once each, read up to rowBound rows.
    // No when the rows are more, or a common word is among them.
    Narrowed pagesOfWords(const std::vector<std::string>& words, int64_t rowBound,
                          std::vector<int64_t>& pages);
    // Narrows a phrase's candidates (every page when !narrowed; in order) to the pages where
    // its first piece can end a word (or lie inside one, when it is the piece alone): those
    // with a row for a stored word that ends with it (that holds it), and those with a word
    // the table cut, whose end is lost (found as cutWords(scanWithoutIndex) finds them). No
    // when they cannot be named or are too many to read.
    Narrowed narrowByFirstPiece(const std::string& first, bool alone, bool scanWithoutIndex,
                                int64_t pageCount, std::vector<int64_t>& candidates,
                                bool narrowed);
    // search() within the deadline it set.
    SearchResult searchWithin(const SearchRequest& request);
    // Fills result's total, range and rows from statements.rankedRows; false when the time
    // limit struck.
    bool listRankedRows(const SearchStatements& statements, const SearchRange& asked,
                        SearchResult& result);
    // statement with the time the search has left in front of it, when it has a limit.
    std::string limited(const std::string& statement) const;

    ConnectionLease lease;
    double timeLimit;
    int64_t deadline = 0;  // process milliseconds when the statements' time runs out; 0: not set
};
