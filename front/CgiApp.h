#pragma once

#include <cstdint>
#include <string>

#include <cgicc/CgiInput.h>
#include <cgicc/Cgicc.h>

#include "front/Dispatch.h"

// The paragraph of the options panel that says what the program is.
extern const char kAboutVornik[];

// Whether a page's head carries the style block that keeps hovered and visited links blue.
enum class LinkStyle { BrowserDefault, AllBlue };
// What follows the closing head tag before the body: nothing, or a line break.
enum class HeadEnd { SameLine, LineBreak };
// Whether the home page says that the database was just cleared.
enum class HomeNotice { None, ResetDone };

// The request: its construction parses the request and writes the start of the response, its
// destruction writes the closing html tag. Every page writer is one of its operations and writes
// its page straight to std::cout. An answer that is not a page writes its own header and
// nothing else.
class CgiApp {
public:
    // Reads the request through `input` (the body and the CGI variables), which must outlive
    // the CgiApp; cgicc's own input reads the process's standard input and environment.
    explicit CgiApp(cgicc::CgiInput& input, Answer answer = Answer::Page);
    ~CgiApp();
    CgiApp(const CgiApp&) = delete;
    CgiApp& operator=(const CgiApp&) = delete;

    // Calls the page writers that the query string selects, or the home page.
    void dispatch();
    // In place of dispatch: a page that says why the request is not answered (text escaped
    // here), written without the database.
    void writeRefusedRequest(const std::string& why);

    // Page writers, each defined in the folder that owns the page.
    void writeHomePage(HomeNotice notice);     // front/HomePage.cpp
    void resetDatabase(std::string rest);      // front/ResetPage.cpp
    void writeSearchPage(std::string rest);    // search/SearchPage.cpp
    void writePageListing(std::string rest);   // browse/PageListing.cpp
    void writeLinksToPage(std::string pageId);    // browse/LinkViews.cpp
    void writeLinksFromPage(std::string pageId);  // browse/LinkViews.cpp
    void writeImportPage(std::string rest);    // indexer/ImportPage.cpp
    void writeAddPage(std::string rest);       // crawler/AddPage.cpp
    // Answers that are not pages: header and body, whole or not at all.
    void writeJsonResults(std::string rest);          // search/SearchPage.cpp
    void writeOpenSearchDescription();                // search/OpenSearch.cpp

    // Opens a page body: head, title (already escaped HTML), options script, the link style
    // block when asked, closing head (a line break after it when asked), opening body.
    void writePageHead(const std::string& titleHtml, LinkStyle links, HeadEnd end);
    // Writes the title and the rest of the head after an opening head tag already written.
    void writeHeadAfterOpening(const std::string& titleHtml, LinkStyle links, HeadEnd end);
    // Closes a page body: options panel with the page count, closing body tag.
    void writePageTail();

    // The logo paragraph linked to the home page, under the head of most pages.
    void writeLogoLine();
    // One line in red that tells why something was not done or not done as asked; text is
    // escaped here.
    void writeNoticeLine(const std::string& text);

    // The header of an answer that is not a page: its status (200 needs no line) and type.
    void writeAnswerHeader(int status, const std::string& contentType);

    void writeOptionsScript();
    void writeOptionsPanel();
    // Number of stored pages; 0 when the database cannot be reached.
    int32_t countPages();

    // Posted and query form entries in the order received.
    size_t formEntryCount() const;
    // Value of the form entry at `position`; std::out_of_range when there is none.
    std::string formValue(size_t position) const;

    // A CGI variable of this request (REMOTE_ADDR, HTTP_ORIGIN, ...); "" when it is not set.
    std::string requestVariable(const std::string& name) const;

private:
    // Whether this request may run a mode that changes the index; when it may not, writes the
    // line that says why.
    bool mayChangeIndex();

    cgicc::CgiInput* input;  // not owned
    Answer answer;
    cgicc::Cgicc cgi;
};
