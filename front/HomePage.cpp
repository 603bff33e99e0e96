/*
 * Writes the home page and the parts that the options panel is made of: the script that shows and
 * hides it, its table of links, and the page count below it. The script and the panel depend on
 * each other through two element ids and the panel's inline style, so a change to one must be
 * carried into the other. The markup goes to std::cout piece by piece, so the order of the
 * statements is the order of the page.
 */
#include <iostream>

#include "db/Connection.h"
#include "db/ConnectionPool.h"
#include "db/Schema.h"
#include "front/CgiApp.h"

// Visible to other files only because CgiApp.h, included above, declares it extern; a const array
// is otherwise local to its file. The panel writes it unescaped, so the text must be valid HTML as
// it stands.
const char kAboutVornik[] =
    "Vornik is a small web search engine. It indexes web pages from a local mirror or by "
    "crawling sites over HTTP, keeps their words and word counts in a MySQL database, and lists "
    "the pages that hold the words you search for, those that use the last word most often first.";

// clang-format off
void CgiApp::writeHomePage(HomeNotice notice) {
    writePageHead("Vornik", LinkStyle::AllBlue, HeadEnd::LineBreak);
    // The mode travels in the action's query string and the search text in the posted body, so
    // planDispatch sees "mode=search" and selects the search with an empty rest.
    std::cout << R"(<form method="POST" action="vornik.exe?mode=search">)" << '\n';
    std::cout << R"(<table border="0" width="100%" id="table1">)" << '\n';
    std::cout << "<tr>\n";
    std::cout << "\t\t" << R"(<td width="42%">)" << '\n';
    std::cout << "\t\t" << R"(<p align="center">)" << '\n';
    std::cout << "\t\t" << R"(<img border="0" src="vornikLogo.png" width="255" height="158"></td>)" << '\n';
    std::cout << "\t</tr>\n";
    // The notice is a table row, so it has to be written between the logo's row and the search
    // box's row.
    if (notice == HomeNotice::ResetDone) {
        std::cout << R"(<tr><td><p align="center"><font face="Comic Sans MS" size="10">Db Reset Complete</font></p></td></tr>)" << '\n';
    }
    std::cout << "\t<tr>\n";
    std::cout << "\t\t" << R"(<td width="42%">)" << '\n';
    // Form entries can be read by position, so a named input placed before this one would shift
    // T1.
    std::cout << "\t\t" << R"(<p align="center"><input type="text" name="T1" size="64"></td>)" << '\n';
    std::cout << "\t</tr>\n";
    std::cout << "\t<tr>\n";
    std::cout << "\t\t" << R"(<td width="42%">)" << '\n';
    std::cout << "\t\t" << R"(<p align="center"><input type="submit" value="Search" name="search"></td>)" << '\n';
    std::cout << "\t</tr>\n";
    std::cout << "</table>\n";
    std::cout << "</form>\n";
    writePageTail();
}

// The function reads the element's inline style alone. An element hidden by a style sheet would
// show "" there, and the first click would take the else branch and leave it hidden. It returns
// false so that the link's own "#" is not followed.
void CgiApp::writeOptionsScript() {
    std::cout << R"(<script type="text/javascript" language="JavaScript">)" << '\n';
    std::cout << "function showAndHide(theId)" << '\n';
    std::cout << "{\n";
    std::cout << "var el = document.getElementById(theId); \n";
    std::cout << R"(var link = document.getElementById("showOptionsLink");)" << '\n';
    std::cout << R"(if (el.style.display=="none") {)" << '\n';
    std::cout << R"(el.style.display=""; //show element)" << '\n';
    std::cout << R"(link.innerHTML = "<b>Hide Options</b>";)" << '\n';
    std::cout << "}\n";
    std::cout << "else {\n";
    std::cout << R"(el.style.display="none"; //hide element)" << '\n';
    std::cout << R"(link.innerHTML = "<b>Options</b>";)" << '\n';
    std::cout << "}\n";
    std::cout << "return false;\n";
    std::cout << "}\n";
    std::cout << "</script>\n";
}

void CgiApp::writeOptionsPanel() {
    // The raw string needs the delimiter x, because the onClick text contains a parenthesis
    // followed by a quote, which would end a plain one. The id is the one the script looks up to
    // change the link's text.
    std::cout << R"x(<p align="center"><font face="Comic Sans MS"><b><a id="showOptionsLink" href="#" onClick="return showAndHide('showoptions')">Options</a></b></font></p>)x" << '\n';
    // This id is what the link passes to showAndHide, and the inline display:none is the starting
    // state that the script tests for.
    std::cout << R"(<div id='showoptions' style="display:none">)" << '\n';
    std::cout << R"(<table border="1" width="100%" id="table2" style="border-collapse: collapse" bordercolorlight="#000000" bordercolordark="#000000">)" << '\n';
    std::cout << "\t<tr>\n";
    std::cout << "\t\t" << R"(<td width="50%" align="center"><b><font face="Garamond">Search Options</font></b></td>)" << '\n';
    std::cout << "\t\t" << R"(<td width="50%" align="center"><b><font face="Garamond">Database Management</font></b></td>)" << '\n';
    std::cout << "\t</tr>\n";
    std::cout << "\t<tr>\n";
    std::cout << "\t\t<td>\n";
    std::cout << "\t\t<ul>\n";
    std::cout << "\t\t\t" << R"(<li><a href="UsageGuide.pdf">Usage Guide (PDF)</a></li>)" << '\n';
    std::cout << "\t\t\t" << R"(<li><a href="Readme.pdf">Read Me (PDF)</a></li>)" << '\n';
    std::cout << "\t\t</ul>\n";
    std::cout << "\t\t</td>\n";
    std::cout << "\t\t" << R"(<td width="478">)" << '\n';
    std::cout << "\t\t<ul>\n";
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=addpage">Add/Update Page</a></li>)" << '\n';
    // The page numbers in this label and the next are fixed text, not counted from anything.
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=import&size=small">Perform Bulk Import (Small 17 Pages)</a></li>)" << '\n';
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=import&size=large">Perform Bulk Import (Large 2997 Pages)</a></li>)" << '\n';
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=dbreset">Clear Database</a></li>)" << '\n';
    std::cout << "\t\t\t" << R"(<li><a href="vornik.exe?mode=showpages">Show All Pages</a></li>)" << '\n';
    std::cout << "\t\t</ul>\n";
    std::cout << "\t\t</td>\n";
    std::cout << "\t</tr>\n";
    std::cout << "\t<tr>\n";
    std::cout << "\t\t" << R"(<td colspan="2">)" << '\n';
    std::cout << "\t\t" << R"(<p align="center"><b>About Vornik</b></td>)" << '\n';
    std::cout << "\t</tr>\n";
    std::cout << "\t<tr>\n";
    std::cout << "\t\t" << R"(<td colspan="2">)" << '\n';
    std::cout << "\t\t" << R"(<p align="center">)" << kAboutVornik << "</td>\n";
    std::cout << "\t</tr>\n";
    std::cout << "</table>\n";
    std::cout << "</div>\n";
    // Written after the closing div, so the count shows even while the options are hidden.
    const int32_t pageCount = countPages();
    std::cout << R"(<p align="center"><font face="Comic Sans MS" size="2">Searching )" << pageCount << " pages</font></p>\n";
}
// clang-format on

int32_t CgiApp::countPages() {
    const ConnectionLease connection = leaseConnectionOrReport();
    // The page is still completed without a database, and then reads "Searching 0 pages".
    if (!connection) return 0;
    // The low 32 bits, as a count of stored rows would give them.
    return static_cast<int32_t>(static_cast<uint32_t>(storedPageCount(*connection)));
}
