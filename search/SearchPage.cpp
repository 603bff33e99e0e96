#include <string>

#include "db/Settings.h"
#include "front/CgiApp.h"
#include "front/Html.h"
#include "search/ResultsPage.h"
#include "search/SearchRequest.h"
#include "search/SearchRun.h"

void CgiApp::writeSearchPage(std::string rest) {
    SearchRequest request;
    if (rest.empty()) {
        // A form post: the text box is the first entry; a post without fields searches for "".
        if (formEntryCount() > 0) request.text = formValue(0);
    } else {
        request = readSearchRest(rest);
    }
    // A failed connect goes to std::cerr; the search then fails at its first statement.
    SearchRun run(leaseConnectionOrUnconnected(), processSettings().searchTimeLimit);
    writePageHead("Vornik Search Results for " + htmlEscape(request.text), LinkStyle::BrowserDefault,
                  HeadEnd::SameLine);
    writeResultsPage(run.search(request));
    writePageTail();
}
