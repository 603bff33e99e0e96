#pragma once

#include <cstdint>
#include <string>

// How many pages a crawl fetches for the Add/Update Page form's count field.
struct PageCount {
    uint32_t pages = 0;
    // "" when the field is a plain number (digits between blanks) within the cap; otherwise
    // the sentence that says what is crawled instead.
    std::string notice;
};

// Reads the field as a stream reads a number (blanks and a sign first, then digits up to the
// first other character; no digits give 0), takes a negative number as more than any cap, and
// caps the count at maxPages.
PageCount readPageCount(const std::string& field, uint32_t maxPages);
