#include "indexer/Indexer.h"

#include <iostream>

#include "db/Connection.h"
#include "db/DbSettings.h"
#include "front/Html.h"

namespace {

const char kScheme[] = "http://";
const size_t kSchemeLength = 7;

// An address naming a directory's index page is stored as the directory itself. The name must
// begin a path component: "sql-alterindex.html" is a page of its own, not its directory.
std::string cutIndexPage(const std::string& url) {
    if (url.find("/index.html") == std::string::npos &&
        url.find("/index.php") == std::string::npos) {
        return url;
    }
    return url.substr(0, url.rfind('/') + 1);
}

}  // namespace

Indexer::Indexer() : connection(leaseConnectionOrUnconnected()) {}

mysqlpp::Query Indexer::statement() {
    return queryOn(*connection);
}

int32_t Indexer::addOrUpdatePage(const std::string& title, const std::string& address,
                                 const std::string& text, const std::vector<std::string>& links) {
    std::string referers;
    for (const std::string& link : links) {
        referers += link;
        referers += ';';
    }
    const std::string url = cutIndexPage(kScheme + address);
    const std::string shownAddress = htmlEscape(url.substr(kSchemeLength));

    if (updateExisting) {
        // Not guarded: a failing lookup ends the request.
        mysqlpp::Query query = statement();
        query << "Select * from pages where url=" << mysqlpp::quote << url;
        const mysqlpp::StoreQueryResult found = query.store();
        query.reset();
        if (rowCount(found) > 0) {
            const int32_t pageId = rowAt(found, 0)[0];
            try {
                query << "Update pages set name=" << mysqlpp::quote << title
                      << ", filecontents=" << mysqlpp::quote << text
                      << ",referers=" << mysqlpp::quote << referers << " where id=" << pageId;
                query.execute();
                query.reset();
                std::cout << "<font color=\"blue\">Updating page " << shownAddress << "</font><br>"
                          << std::endl;
                query << "Delete from words where page=" << pageId;
                query.execute();
            } catch (const std::exception& error) {
                std::cerr << "Connection failed: " << error.what() << std::endl;
                return 0;
            }
            return pageId;
        }
    }
    mysqlpp::SimpleResult inserted;
    try {
        mysqlpp::Query query = statement();
        query << "Insert Into pages (name,url,filecontents,referers) values(" << mysqlpp::quote
              << title << "," << mysqlpp::quote << url << "," << mysqlpp::quote << text << ","
              << mysqlpp::quote << referers << ")";
        inserted = query.execute();
    } catch (const std::exception& error) {
        std::cerr << "Connection failed: " << error.what() << std::endl;
        return 0;
    }
    std::cout << "<font color=\"green\">Adding page " << shownAddress << "</font><br>" << std::endl;
    return static_cast<int32_t>(inserted.insert_id());
}
