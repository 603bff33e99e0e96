#pragma once

#include "search/SearchResult.h"

// The results page body for result, to std::cout: the search form and summary, the result
// blocks and the paging links, or the line saying the search was stopped; then the closing
// rule. A word row whose page is gone ends the listing there with EndOfResults.
void writeResultsPage(const SearchResult& result);
// The search form and the summary line.
void writeResultsHeader(const SearchResult& result);
// The "More Results" block of page links around the current range.
void writePagingLinks(const SearchResult& result);
