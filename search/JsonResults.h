#pragma once

#include <string>

#include "search/SearchResult.h"

// text, whose bytes are latin1 as the tables store them, as a JSON string literal in UTF-8:
// quotes, backslashes and control bytes escaped, and "<", ">" and "&" too, so the text cannot
// close a script element it is put in.
std::string jsonString(const std::string& latin1);

// The JSON object of a listed result: what the HTML page shows for it. A word row whose page is
// gone ends the rows there, with no paging, as it ends the HTML listing.
std::string jsonResults(const SearchResult& result);

// The JSON object of a search that failed: {"error": message}.
std::string jsonError(const std::string& message);
