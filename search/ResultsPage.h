#pragma once

#include <cstdint>
#include <vector>

#include "search/SearchResult.h"

// Result rows a results page links to per "More Results" link.
constexpr int32_t kLinksPerPage = 10;

// One link of the "More Results" block: its label and the range it asks for.
struct PagingLink {
    int64_t label = 0;
    int64_t start = 0;
    int64_t end = 0;
    bool current = false;  // the range shown now
};

// The results page body for result, to std::cout: the search form and summary, the result
// blocks and the paging links, or the line saying the search was stopped; then the closing
// rule. A word row whose page is gone ends the listing there with EndOfResults.
void writeResultsPage(const SearchResult& result);
// The search form and the summary line.
void writeResultsHeader(const SearchResult& result);
// The links of the "More Results" block around the current range; none when the results fit
// on one page.
std::vector<PagingLink> pagingLinks(const SearchResult& result);
// The "More Results" block of page links around the current range.
void writePagingLinks(const SearchResult& result);
