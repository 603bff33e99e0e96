#pragma once

#include <string>
#include <vector>

enum class PageWriter { Search, PageListing, Import, LinksTo, LinksFrom, AddPage, Reset };

struct DispatchStep {
    PageWriter writer;
    std::string rest;  // the query text after the keyword, as the writer receives it
};

// The page writers a query string selects, in the order they run. Empty: the home page.
// The first five characters are dropped whatever they are; each keyword is tried once, in a
// fixed order, on the text that the earlier matches left.
std::vector<DispatchStep> planDispatch(const std::string& query);

// Whether the query selects a mode that changes the index: an import, a crawl (the addpage form
// included: its post is the crawl) or a reset. The other modes only read the tables.
bool selectsChange(const std::string& query);

// What a request is answered with: an HTML page (every mode of the query), the search results
// as JSON, or the OpenSearch description.
enum class Answer { Page, JsonResults, OpenSearch };

// The answer a query string asks for: JSON for a query that selects the search alone and holds a
// field "format=json"; the description for "mode=opensearch" exactly; a page otherwise, the
// other "format=" values included.
Answer answerFor(const std::string& query);

// The query without its "&format=json" fields, so a JSON search reads its text and range as the
// page for the same query without them does.
std::string withoutJsonFormat(const std::string& query);
