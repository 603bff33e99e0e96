#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "search/SearchResult.h"

class SearchRun;

// Characters of page text an excerpt shows about.
constexpr size_t kExcerptLength = 200;

// The excerpt of text (a page's readable text, latin1) for a search, as HTML: about
// kExcerptLength characters around the first place where the searched words occur, each of
// them (for a phrase, the phrase) in <b>, everything else escaped, "..." where text is cut.
// None when the words do not occur in text, or the search names no letter to look for.
std::optional<std::string> excerptHtml(const std::string& text, const std::string& searchText,
                                       bool phrase);

// Reads the texts of the listed pages of result in one statement of run (so within its time
// limit) and gives each row its excerpt. Rows without a page, pages without a text and a
// statement that fails or is stopped leave rows without one; a failure goes to std::cerr.
void addExcerpts(SearchRun& run, SearchResult& result);
