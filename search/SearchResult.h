#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/SearchRequest.h"

// One listed row. A word search's row carries its count and page; page 0 is a common word,
// which has no page. A phrase search's row is a page.
struct ResultRow {
    std::string count;
    int64_t page = 0;
    bool pageFound = true;  // a page has the row's page id
    std::string id;
    std::string name;
    std::string url;
    // The line of the page's text around the searched words, as HTML (escaped, the words in
    // <b>), when excerpts are kept and the text holds them.
    std::optional<std::string> excerptHtml;
};

// What a search found, for a page writer: no database object in it.
struct SearchResult {
    enum class Outcome {
        Listed,       // total, range and rows hold the answer
        Stopped,      // a statement ran past the time limit
        NoResultSet,  // a statement gave no result set
    };

    std::string text;  // as received
    bool phrase = false;
    bool wordsCapped = false;  // a word search that ignored the words after kMaxSearchWords
    int wildcardCap = 0;  // >0: a word with "%" was turned into only this many stored words
    Outcome outcome = Outcome::Listed;
    double timeLimit = 0.0;  // seconds the statements had together; 0: no limit
    double seconds = 0.0;    // the time the statements took
    int32_t total = 0;
    SearchRange range;  // clamped to total when listed
    std::vector<ResultRow> rows;
};
