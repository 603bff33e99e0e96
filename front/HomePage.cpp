#include <cstdlib>
#include <iostream>

#include "db/Connection.h"
#include "db/ConnectionPool.h"
#include "front/CgiApp.h"

const char kAboutVornik[] =
    "Vornik is a small web search engine. It indexes web pages from a local mirror or by "
    "crawling sites over HTTP, keeps their words and word counts in a MySQL database, and lists "
    "the pages that hold the words you search for, those that use the last word most often first.";

// clang-format off
void CgiApp::writeHomePage(HomeNotice notice) {
    writePageHead("Vornik", LinkStyle::AllBlue, HeadEnd::LineBreak);
    std::cout << R"(<form method="POST" action="vornik.exe?mode=search">)" << std::endl;
    std::cout << R"(<table border="0" width="100%" id="table1">)" << std::endl;
    std::cout << "<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td width="42%">)" << std::endl;
    std::cout << "\t\t" << R"(<p align="center">)" << std::endl;
    std::cout << "\t\t" << R"(<img border="0" src="vornikLogo.png" width="255" height="158"></td>)" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    if (notice == HomeNotice::ResetDone) {
        std::cout << R"(<tr><td><p align="center"><font face="Comic Sans MS" size="10">Db Reset Complete</font></p></td></tr>)" << std::endl;
    }
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td width="42%">)" << std::endl;
    std::cout << "\t\t" << R"(<p align="center"><input type="text" name="T1" size="64"></td>)" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td width="42%">)" << std::endl;
    std::cout << "\t\t" << R"(<p align="center"><input type="submit" value="Search" name="search"></td>)" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "</table>" << std::endl;
    std::cout << "</form>" << std::endl;
    writePageTail();
}

void CgiApp::writeOptionsScript() {
    std::cout << R"(<script type="text/javascript" language="JavaScript">)" << std::endl;
    std::cout << "function showAndHide(theId)" << std::endl;
    std::cout << "{" << std::endl;
    std::cout << "var el = document.getElementById(theId); " << std::endl;
    std::cout << R"(var link = document.getElementById("showOptionsLink");)" << std::endl;
    std::cout << R"(if (el.style.display=="none") {)" << std::endl;
    std::cout << R"(el.style.display=""; //show element)" << std::endl;
    std::cout << R"(link.innerHTML = "<b>Hide Options</b>";)" << std::endl;
    std::cout << "}" << std::endl;
    std::cout << "else {" << std::endl;
    std::cout << R"(el.style.display="none"; //hide element)" << std::endl;
    std::cout << R"(link.innerHTML = "<b>Options</b>";)" << std::endl;
    std::cout << "}" << std::endl;
    std::cout << "return false;" << std::endl;
    std::cout << "}" << std::endl;
    std::cout << "</script>" << std::endl;
}

void CgiApp::writeOptionsPanel() {
    std::cout << R"x(<p align="center"><font face="Comic Sans MS"><b><a id="showOptionsLink" href="#" onClick="return showAndHide('showoptions')">Options</a></b></font></p>)x" << std::endl;
    std::cout << R"(<div id='showoptions' style="display:none">)" << std::endl;
    std::cout << R"(<table border="1" width="100%" id="table2" style="border-collapse: collapse" bordercolorlight="#000000" bordercolordark="#000000">)" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td width="50%" align="center"><b><font face="Garamond">Search Options</font></b></td>)" << std::endl;
    std::cout << "\t\t" << R"(<td width="50%" align="center"><b><font face="Garamond">Database Management</font></b></td>)" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td>" << std::endl;
    std::cout << "\t\t<ul>" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="UsageGuide.pdf">Usage Guide (PDF)</a></li>)" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="Readme.pdf">Read Me (PDF)</a></li>)" << std::endl;
    std::cout << "\t\t</ul>" << std::endl;
    std::cout << "\t\t</td>" << std::endl;
    std::cout << "\t\t" << R"(<td width="478">)" << std::endl;
    std::cout << "\t\t<ul>" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=addpage">Add/Update Page</a></li>)" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=import&size=small">Perform Bulk Import (Small 17 Pages)</a></li>)" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=import&size=large">Perform Bulk Import (Large 2997 Pages)</a></li>)" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=dbreset">Clear Database</a></li>)" << std::endl;
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=showpages">Show All Pages</a></li>)" << std::endl;
    std::cout << "\t\t</ul>" << std::endl;
    std::cout << "\t\t</td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td colspan="2">)" << std::endl;
    std::cout << "\t\t" << R"(<p align="center"><b>About Vornik</b></td>)" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td colspan="2">)" << std::endl;
    std::cout << "\t\t" << R"(<p align="center">)" << kAboutVornik << "</td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "</table>" << std::endl;
    std::cout << "</div>" << std::endl;
    const int32_t pageCount = countPages();
    std::cout << R"(<p align="center"><font face="Comic Sans MS" size="2">Searching )" << pageCount << " pages</font></p>" << std::endl;
}
// clang-format on

int32_t CgiApp::countPages() {
    const ConnectionLease connection = leaseConnectionOrReport();
    if (!connection) return 0;
    mysqlpp::Query query = connection->query("select count(*) from pages");
    const mysqlpp::StoreQueryResult result = query.store();
    if (!result || result.num_rows() == 0) return 0;
    // The low 32 bits, as a count of stored rows would give them.
    return static_cast<int32_t>(std::strtoull(rowAt(result, 0)[0].c_str(), nullptr, 10));
}
