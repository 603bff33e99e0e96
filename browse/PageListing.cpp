#include <iostream>

#include "browse/PageEntry.h"
#include "db/ConnectionPool.h"
#include "front/CgiApp.h"

void CgiApp::writePageListing(std::string /*rest*/) {
    writePageHead("Vornik Display Indexed Pages", LinkStyle::BrowserDefault, HeadEnd::SameLine);
    writeLogoLine();

    const ConnectionLease connection = leaseConnectionOrReport();
    if (!connection) return;
    // Only the listed columns, at the positions a full row has them: the page texts would
    // otherwise travel for every stored page.
    mysqlpp::Query query = connection->query("select id, name, url from pages");
    const mysqlpp::StoreQueryResult result = query.store();
    if (result) {
        // clang-format off
        std::cout << R"(<p align="center"><font face="Comic Sans MS" size="5">The Database Currently Holds )" << result.num_rows() << " Pages</font></p>" << std::endl;
        // clang-format on
        std::cout << std::endl;
        for (const mysqlpp::Row& row : result) writePageEntry(row, ShortName::Kept);
    } else {
        std::cerr << "Failed to get item list: " << query.error() << std::endl;
    }
    writePageTail();
}
