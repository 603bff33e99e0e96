#include <string>

#include "front/CgiApp.h"
#include "front/Html.h"
#include "search/Searcher.h"

void CgiApp::writeSearchPage(std::string rest) {
    Searcher searcher = openSearch(*this, rest);
    writePageHead("Vornik Search Results for " + htmlEscape(searcher.searchText), false, false);
    searcher.runSearch();
    writePageTail();
}
