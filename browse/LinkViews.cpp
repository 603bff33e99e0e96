#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <cgicc/HTMLClasses.h>

#include "browse/LinkPatterns.h"
#include "browse/PageEntry.h"
#include "db/ColumnText.h"
#include "db/Connection.h"
#include "db/ConnectionPool.h"
#include "front/CgiApp.h"
#include "front/Html.h"

namespace {

const char kLinksToTitle[] = "Vornik Display Indexed Pages that link to ";
const char kLinksFromTitle[] = "Vornik Display Pages linked on ";

bool isWebAddress(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

// The page a link view is about, looked up by the id text as it came in the query string.
class LinkViewTarget {
public:
    // False when the connection failed (reported on standard error).
    // columns: what the view shows of the page, from "id, name, url" on.
    bool lookUp(const std::string& pageId, const char* columns) {
        connection = leaseConnectionOrReport();
        if (!connection) return false;
        mysqlpp::Query query = connection->query();
        query << "select " << columns << " from pages where id=" << mysqlpp::quote << pageId;
        result = query.store();
        queryError = query.error();
        return true;
    }

    // The statement gave no result set: the caller writes the error page.
    bool failed() const { return !result; }
    // The page's row; EndOfResults when no page has the id.
    const mysqlpp::Row& row() const { return rowAt(result, 0); }

    ConnectionLease connection;
    mysqlpp::StoreQueryResult result;
    std::string queryError;
};

void writeErrorPage(CgiApp& app, const std::string& title, const std::string& queryError) {
    app.writePageHead(title, LinkStyle::BrowserDefault, HeadEnd::SameLine);
    std::cout << cgicc::h1("Error bad input given");
    std::cerr << "Bad Input " << queryError << std::endl;
    app.writePageTail();
}

// clang-format off
void writeWithUrlLine(const std::string& url) {
    std::cout << R"(<p align="center"><font face="Comic Sans MS" size="3">With URL: )" << htmlEscape(url) << "</font></p>\n";
}
// clang-format on

}  // namespace

void CgiApp::writeLinksToPage(std::string pageId) {
    LinkViewTarget target;
    if (!target.lookUp(pageId, "id, name, url")) return;
    if (target.failed()) {
        writeErrorPage(*this, kLinksToTitle, target.queryError);
        return;
    }
    const mysqlpp::Row& page = target.row();
    const std::string name = columnText(page, 1);
    const std::string url = columnText(page, 2);

    writePageHead(kLinksToTitle + htmlEscape(name), LinkStyle::BrowserDefault, HeadEnd::SameLine);
    writeLogoLine();

    mysqlpp::Query query = target.connection->query();
    query << "select id, name, url from pages where ";
    const std::vector<std::string> patterns = linkPatterns(url);
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (i > 0) query << " or ";
        query << "referers like '%" << mysqlpp::escape << escapeLikePattern(patterns[i]) << "%'";
    }
    const mysqlpp::StoreQueryResult linking = query.store();
    if (linking) {
        // clang-format off
        std::cout << R"(<p align="center"><font face="Comic Sans MS" size="4">The Database Currently Holds )" << linking.num_rows() << " Pages that link to " << htmlEscape(name) << "</font></p>\n";
        // clang-format on
        writeWithUrlLine(url);
        std::cout << '\n';
        for (const mysqlpp::Row& row : linking) writePageEntry(row, ShortName::ReplacedByUrl);
    }
    writePageTail();
}

void CgiApp::writeLinksFromPage(std::string pageId) {
    LinkViewTarget target;
    if (!target.lookUp(pageId, "id, name, url, referers")) return;
    if (target.failed()) {
        writeErrorPage(*this, kLinksFromTitle, target.queryError);
        return;
    }
    const mysqlpp::Row& page = target.row();
    const std::string name = columnText(page, 1);
    const std::string url = columnText(page, 2);
    const std::string referers = columnText(page, 3);

    writePageHead(kLinksFromTitle + htmlEscape(name), LinkStyle::BrowserDefault, HeadEnd::SameLine);
    writeLogoLine();
    // clang-format off
    std::cout << R"(<p align="center"><font face="Comic Sans MS" size="4">Pages that are linked to )" << htmlEscape(name) << "</font></p>\n";
    // clang-format on
    writeWithUrlLine(url);
    for (const std::string& address : splitReferers(referers)) {
        const std::string shown = htmlEscape(address);
        if (isWebAddress(address) || address.empty()) {
            std::cout << R"(<b><a href=")" << shown << R"(">)" << shown << "</a></b><br>"
                      << '\n';
        } else {
            // Stored text from crawled pages: anything but a web address (javascript: and the
            // like) is shown, never linked.
            std::cout << "<b>" << shown << "</b><br>\n";
        }
    }
    writePageTail();
}
