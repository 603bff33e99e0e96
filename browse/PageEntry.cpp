/*
 * Prints one stored page as a small HTML table on standard output: the linked title beside the
 * page id, the url below.
 */
#include "browse/PageEntry.h"

#include <iostream>
#include <string>

#include "db/ColumnText.h"
#include "front/Html.h"

// clang-format off
void writePageEntry(const mysqlpp::Row& row, ShortName shortName) {
    const std::string id = columnText(row, 0);
    const std::string name = columnText(row, 1);
    const std::string url = htmlEscape(columnText(row, 2));
    // The raw name is measured, since escaping would lengthen a single "&" past the limit.
    const std::string linkText =
        shortName == ShortName::ReplacedByUrl && name.size() <= 1 ? url : htmlEscape(name);
    std::cout << R"(<table border="0" width="100%" id="result"><tr>)" << '\n';
    std::cout << R"(<td width="75%"><b><a href=")" << url << R"(">)" << linkText << "</a></b></td>\n";
    std::cout << "<td>" << " Page Id " << id << "</td></tr>\n";
    std::cout << R"(<tr><td colspan="2">)" << url << "</td></tr></table>\n";
    std::cout << "<br>\n";
}
// clang-format on
