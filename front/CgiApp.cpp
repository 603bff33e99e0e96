/*
 * Answers one request on standard output. For a page, the constructor writes the HTTP header and
 * opens the html element, dispatch runs the steps planned from the query string, and the
 * destructor closes the element. cgicc's tag objects print an opening and a closing tag by turns,
 * so the head, notice and tail methods must run in page order and each tag must be used in pairs.
 * The other kinds of answer get none of this frame.
 */
#include "front/CgiApp.h"

#include <iostream>

#include <cgicc/HTMLClasses.h>
#include <cgicc/HTMLDoctype.h>
#include <cgicc/HTTPHTMLHeader.h>

#include "db/Settings.h"
#include "front/AdminAccess.h"
#include "front/Dispatch.h"
#include "front/Html.h"

// Only a pointer to requestInput is kept, so it must outlive this object.
CgiApp::CgiApp(cgicc::CgiInput& requestInput, Answer answer)
    : input(&requestInput), answer(answer), cgi(&requestInput) {
    // cgicc keeps whether each of these tags is open in a static; a request that ended early
    // (an exception) must not leave one open for the next request of a resident process.
    cgicc::html::reset();
    cgicc::head::reset();
    cgicc::title::reset();
    cgicc::body::reset();
    cgicc::h1::reset();
    // The other answers are not HTML, so no header or markup may go out ahead of what their
    // writers print.
    if (answer != Answer::Page) return;
    std::cout << cgicc::HTTPHTMLHeader() << cgicc::HTMLDoctype(cgicc::HTMLDoctype::eStrict)
              << std::endl;
    std::cout << cgicc::html().set("lang", "en").set("dir", "ltr") << std::endl;
}

CgiApp::~CgiApp() {
    if (answer != Answer::Page) return;
    // The second use of html() prints the closing tag, so all page output must come before this
    // object is destroyed.
    std::cout << cgicc::html() << std::endl;
}

void CgiApp::dispatch() {
    const std::string query = cgi.getEnvironment().getQueryString();
    if (answer == Answer::OpenSearch) {
        writeOpenSearchDescription();
        return;
    }
    if (answer == Answer::JsonResults) {
        // Uses only the first step's rest; at() throws std::out_of_range if the plan is empty.
        writeJsonResults(planDispatch(withoutJsonFormat(query)).at(0).rest);
        return;
    }
    const std::vector<DispatchStep> steps = planDispatch(query);
    if (steps.empty()) {
        writeHomePage(HomeNotice::None);
        return;
    }
    // One query can plan several steps, and their output follows in order within the same page. A
    // refused change writes its notice and the loop goes on to the next step.
    for (const DispatchStep& step : steps) {
        switch (step.writer) {
            case PageWriter::Search: writeSearchPage(step.rest); break;
            case PageWriter::PageListing: writePageListing(step.rest); break;
            case PageWriter::LinksTo: writeLinksToPage(step.rest); break;
            case PageWriter::LinksFrom: writeLinksFromPage(step.rest); break;
            // Checked for each mode that changes the index, however the query reached it.
            case PageWriter::Import:
                if (mayChangeIndex()) writeImportPage(step.rest);
                break;
            case PageWriter::AddPage:
                if (mayChangeIndex()) writeAddPage(step.rest);
                break;
            case PageWriter::Reset:
                if (mayChangeIndex()) resetDatabase(step.rest);
                break;
        }
    }
}

void CgiApp::writeAnswerHeader(int status, const std::string& contentType) {
    const char* reason = status == 400   ? "Bad Request"
                         : status == 503 ? "Service Unavailable"
                         : status == 504 ? "Gateway Timeout"
                                         : "OK";
    // A CGI answer without a Status line is sent as 200, so the line is needed only for other
    // codes.
    if (status != 200) std::cout << "Status: " << status << " " << reason << std::endl;
    std::cout << "Content-Type: " << contentType << std::endl;
    // The empty line ends the headers; anything printed after it belongs to the body.
    std::cout << std::endl;
}

void CgiApp::writeRefusedRequest(const std::string& why) {
    writePageHead("Vornik: Request Refused", LinkStyle::BrowserDefault, HeadEnd::LineBreak);
    writeNoticeLine(why);
    std::cout << cgicc::body() << std::flush;  // as every page's tail ends
}

// Prints the refusal itself, so a caller only has to skip its work on false. It must run before
// any change is made and while the page's body is open.
bool CgiApp::mayChangeIndex() {
    Requester requester;
    requester.remoteUser = requestVariable("REMOTE_USER");
    requester.remoteAddress = requestVariable("REMOTE_ADDR");
    requester.fetchSite = requestVariable("HTTP_SEC_FETCH_SITE");
    requester.origin = requestVariable("HTTP_ORIGIN");
    requester.referer = requestVariable("HTTP_REFERER");
    requester.host = requestVariable("HTTP_HOST");
    const std::string refusal = changeRefusal(requester, processSettings().adminFrom);
    if (refusal.empty()) return true;
    writeNoticeLine(refusal);
    return false;
}

void CgiApp::writePageHead(const std::string& titleHtml, LinkStyle links, HeadEnd end) {
    std::cout << cgicc::head() << std::endl;
    writeHeadAfterOpening(titleHtml, links, end);
}

// Expects the head element to be open already: the head() further down then prints the closing
// tag. A caller that has opened the head itself starts here instead of at writePageHead.
void CgiApp::writeHeadAfterOpening(const std::string& titleHtml, LinkStyle links, HeadEnd end) {
    // titleHtml goes out unescaped, so callers must pass finished HTML.
    std::cout << cgicc::title() << titleHtml << cgicc::title() << std::endl;
    writeOptionsScript();
    if (links == LinkStyle::AllBlue) {
        std::cout << "<style>" << std::endl;
        std::cout << "<!--" << std::endl;
        std::cout << "a:hover      { color: #0000FF }" << std::endl;
        std::cout << "a:visited    { color: #0000FF }" << std::endl;
        std::cout << "-->" << std::endl;
        std::cout << "</style>" << std::endl;
    }
    std::cout << cgicc::head();
    if (end == HeadEnd::LineBreak) std::cout << std::endl;
    // Opens the body and leaves it open for writePageTail or writeRefusedRequest to close.
    std::cout << cgicc::body() << std::endl;
}

// clang-format off
void CgiApp::writeLogoLine() {
    std::cout << R"(<p align="center"><a href="vornik.exe"><img border="0" src="vornikLogo.png" width="255" height="158"></a></p>)" << std::endl;
}
// clang-format on

void CgiApp::writeNoticeLine(const std::string& text) {
    // The text can carry values from the request, such as the remote address, so it is escaped;
    // markup passed in would show as plain characters.
    std::cout << "<p><font color=\"red\">" << htmlEscape(text) << "</font></p>" << std::endl;
}

void CgiApp::writePageTail() {
    // The panel has to be written before body() closes the element.
    writeOptionsPanel();
    std::cout << cgicc::body() << std::flush;
}

size_t CgiApp::formEntryCount() const {
    return cgi.getElements().size();
}

std::string CgiApp::formValue(size_t position) const {
    // Positions run from 0 to formEntryCount() - 1; at() throws std::out_of_range beyond that.
    return cgi.getElements().at(position).getValue();
}

std::string CgiApp::requestVariable(const std::string& name) const {
    // Asks the request's own input rather than the process environment, so whatever that input
    // overrides or hides applies here too.
    return input->getenv(name.c_str());
}
