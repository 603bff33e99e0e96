#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "db/Settings.h"
#include "front/CgiApp.h"
#include "front/Html.h"
#include "search/Excerpts.h"
#include "search/JsonResults.h"
#include "search/ResultsPage.h"
#include "search/SearchRequest.h"
#include "search/SearchRun.h"

namespace {

SearchRequest searchRequestOf(const CgiApp& app, const std::string& rest) {
    SearchRequest request;
    if (rest.empty()) {
        // A form post: the text box is the first entry; a post without fields searches for "".
        if (app.formEntryCount() > 0) request.text = app.formValue(0);
    } else {
        request = readSearchRest(rest);
    }
    return request;
}

}  // namespace

void CgiApp::writeSearchPage(std::string rest) {
    const SearchRequest request = searchRequestOf(*this, rest);
    {
        // A failed connect goes to std::cerr; the search then fails at its first statement.
        SearchRun run(leaseConnectionOrUnconnected(), processSettings().searchTimeLimit);
        writePageHead("Vornik Search Results for " + htmlEscape(request.text),
                      LinkStyle::BrowserDefault, HeadEnd::SameLine);
        SearchResult result = run.search(request);
        if (processSettings().excerpts) addExcerpts(run, result);
        writeResultsPage(result);
    }
    // The run has given its connection back, so the tail's page count reuses it instead of
    // opening a second one (a whole connect for each CGI search).
    writePageTail();
}

void CgiApp::writeJsonResults(std::string rest) {
    // The whole object is made before the header goes out, so a failure half-way gives an error
    // object with its status instead of half an answer.
    int status = 200;
    std::string body;
    SearchRequest request;
    try {
        request = searchRequestOf(*this, rest);
    } catch (const std::out_of_range&) {
        // A query cut too short to hold the fields it names.
        writeAnswerHeader(400, "application/json; charset=utf-8");
        std::cout << jsonError("The search request cannot be read.") << std::endl;
        return;
    }
    try {
        SearchRun run(leaseConnectionOrUnconnected(), processSettings().searchTimeLimit);
        SearchResult result = run.search(request);
        if (processSettings().excerpts) addExcerpts(run, result);
        if (result.outcome == SearchResult::Outcome::Stopped) {
            status = 504;
            std::ostringstream message;
            message << "The search was stopped: it took longer than its limit of "
                    << result.timeLimit << " seconds.";
            body = jsonError(message.str());
        } else if (result.outcome == SearchResult::Outcome::NoResultSet) {
            status = 503;
            body = jsonError("The database gave no result set.");
        } else {
            body = jsonResults(result);
        }
    } catch (const std::exception& error) {
        status = 503;
        body = jsonError(std::string("The database could not answer: ") + error.what());
    }
    writeAnswerHeader(status, "application/json; charset=utf-8");
    std::cout << body << std::endl;
}
