#pragma once

#include <cstdint>
#include <string>

// Words a word search looks up; the ones after them are ignored and the page says so.
constexpr int kMaxSearchWords = 32;
// Rows one results page lists at most, whatever range a hand-made link asks for.
constexpr int32_t kMaxRowsShown = 1000;

// The rows of a results page: from start (0-based) up to end.
struct SearchRange {
    int32_t start = 0;
    int32_t end = 9;

    // The range for a search with total rows: negative bounds moved to 0 and end lowered to
    // total; then a reversed range's start moved to 0 and a range wider than kMaxRowsShown cut
    // to that width.
    SearchRange clamped(int32_t total) const;
};

// What a search page is asked for: the search text as received (only its normalized form
// reaches the statements) and the range as asked.
struct SearchRequest {
    std::string text;
    SearchRange range;

    // A phrase search: the text holds a double quote.
    bool phrase() const;
    // The text holds more words than a word search looks up.
    bool wordsCapped() const;
};

// Reads the search text and range from the rest of a "mode=search" query (the paging links'
// "&find=...&start=...&end=..."), by fixed positions; each piece is percent-decoded after the
// cut, so an encoded "&" stays in the text. std::out_of_range when the rest is too short for a
// position that is read. Numbers that cannot be read keep 0 and 9.
SearchRequest readSearchRest(const std::string& rest);
