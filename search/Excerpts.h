#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "search/SearchResult.h"

class SearchRun;

// Characters of page text an excerpt shows about, and at most (a long first match).
constexpr size_t kExcerptLength = 200;
constexpr size_t kMaxExcerptLength = 2 * kExcerptLength;

// The excerpt of text (a page's readable text, latin1) for a search, as HTML: about
// kExcerptLength characters around the first place where the searched words occur, each of
// them (for a phrase, the phrase) in <b>, everything else escaped, "..." where text is cut.
// None when the words do not occur in text, or the search names no letter to look for.
std::optional<std::string> excerptHtml(const std::string& text, const std::string& searchText,
                                       bool phrase);

// The excerpt excerptHtml makes of a whole text, from its first bytes alone where they are
// enough to tell it: decided is false (and nothing comes back) when the words occur in prefix
// too late for the excerpt to be read off it, or not at all.
std::optional<std::string> prefixExcerptHtml(const std::string& prefix,
                                             const std::string& searchText, bool phrase,
                                             bool& decided);

// Reads the texts of the listed pages of result through run (so within its time limit), their
// first bytes and, for the rows those do not decide, the whole texts; gives each row its
// excerpt. Rows without a page, pages without a text and a
// statement that fails or is stopped leave rows without one; a failure goes to std::cerr.
void addExcerpts(SearchRun& run, SearchResult& result);
