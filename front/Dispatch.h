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
