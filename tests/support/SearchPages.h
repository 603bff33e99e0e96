#pragma once

#include <string>

// Exact text of the search page pieces, for comparing whole responses. Arguments that end in
// Html are already escaped. Every line ends with "\n".

// The form and summary line of the results page, with the time taken shown as "S".
std::string resultsHeader(const std::string& searchTextHtml, int start, int end, int total);
// The output with the time taken in the summary line replaced by "S".
std::string maskSearchTime(const std::string& out);
// One word result block for the page with this id.
std::string wordBlock(int pageId, const std::string& linkTextHtml, const std::string& urlHtml,
                      int count, const std::string& searchTextHtml);
// One phrase result block.
std::string phraseBlock(int pageId, const std::string& linkTextHtml, const std::string& urlHtml);
// The heading written for a common-word row.
std::string commonWordLine();
// A whole search response: frame, head with the title, body, page tail, closing tag.
std::string searchResponse(const std::string& searchTextHtml, const std::string& body,
                           int pageCount);
