/*
 * Builds the HTML that tests expect, byte for byte, from literal text and a few variable parts.
 * The head includes the options script, the tail holds the options panel and the page count, and
 * the home page is put together from both. A full response also needs the closing html tag, which
 * is a separate piece because the tail stops at the closing body tag. The spacing, tabs and letter
 * case in the literals are part of what is compared, so tidying them changes the expected result.
 */
#include "tests/support/ExpectedPages.h"

#include "front/CgiApp.h"

// clang-format off
std::string optionsScript() {
    // The space before the line break after getElementById(theId) is part of the expected text.
    // The script looks up showOptionsLink, an id that pageTail writes, and receives the id
    // showoptions from the link there.
    return "<script type=\"text/javascript\" language=\"JavaScript\">\n"
           "function showAndHide(theId)\n"
           "{\n"
           "var el = document.getElementById(theId); \n"
           "var link = document.getElementById(\"showOptionsLink\");\n"
           "if (el.style.display==\"none\") {\n"
           "el.style.display=\"\"; //show element\n"
           "link.innerHTML = \"<b>Hide Options</b>\";\n"
           "}\n"
           "else {\n"
           "el.style.display=\"none\"; //hide element\n"
           "link.innerHTML = \"<b>Options</b>\";\n"
           "}\n"
           "return false;\n"
           "}\n"
           "</script>\n";
}

// titleHtml goes in as it is, so a title with & or < must be passed already escaped.
std::string pageHead(const std::string& titleHtml, bool linkStyle, bool breakAfterHead) {
    std::string text = "<head>\n<title>" + titleHtml + "</title>\n" + optionsScript();
    if (linkStyle) {
        text += "<style>\n<!--\na:hover      { color: #0000FF }\na:visited    { color: #0000FF }\n-->\n</style>\n";
    }
    text += "</head>";
    // With the flag set, the body tag starts a new line after the head. Otherwise the two tags
    // touch, as in </head><body>.
    if (breakAfterHead) text += "\n";
    return text + "<body>\n";
}

// The number is written without a singular form, so 1 gives "Searching 1 pages". With responseEnd
// appended, the text ends in </body></html> and a line break.
std::string pageTail(int pageCount) {
    // The ampersands in the import links are plain & and not &amp;, and must stay so to match. The
    // about text comes from the constant kAboutVornik, while the rest of the panel is spelled out
    // here.
    return "<p align=\"center\"><font face=\"Comic Sans MS\"><b><a id=\"showOptionsLink\" href=\"#\" onClick=\"return showAndHide('showoptions')\">Options</a></b></font></p>\n"
           "<div id='showoptions' style=\"display:none\">\n"
           "<table border=\"1\" width=\"100%\" id=\"table2\" style=\"border-collapse: collapse\" bordercolorlight=\"#000000\" bordercolordark=\"#000000\">\n"
           "\t<tr>\n"
           "\t\t<td width=\"50%\" align=\"center\"><b><font face=\"Garamond\">Search Options</font></b></td>\n"
           "\t\t<td width=\"50%\" align=\"center\"><b><font face=\"Garamond\">Database Management</font></b></td>\n"
           "\t</tr>\n"
           "\t<tr>\n"
           "\t\t<td>\n"
           "\t\t<ul>\n"
           "\t\t\t<li><a href=\"UsageGuide.pdf\">Usage Guide (PDF)</a></li>\n"
           "\t\t\t<li><a href=\"Readme.pdf\">Read Me (PDF)</a></li>\n"
           "\t\t</ul>\n"
           "\t\t</td>\n"
           "\t\t<td width=\"478\">\n"
           "\t\t<ul>\n"
           "\t\t\t<li><a href=\"vornik.exe?mode=addpage\">Add/Update Page</a></li>\n"
           "\t\t\t<li><a href=\"vornik.exe?mode=import&size=small\">Perform Bulk Import (Small 17 Pages)</a></li>\n"
           "\t\t\t<li><a href=\"vornik.exe?mode=import&size=large\">Perform Bulk Import (Large 2997 Pages)</a></li>\n"
           "\t\t\t<li><a href=\"vornik.exe?mode=dbreset\">Clear Database</a></li>\n"
           "\t\t\t<li><a href=\"vornik.exe?mode=showpages\">Show All Pages</a></li>\n"
           "\t\t</ul>\n"
           "\t\t</td>\n"
           "\t</tr>\n"
           "\t<tr>\n"
           "\t\t<td colspan=\"2\">\n"
           "\t\t<p align=\"center\"><b>About Vornik</b></td>\n"
           "\t</tr>\n"
           "\t<tr>\n"
           "\t\t<td colspan=\"2\">\n"
           "\t\t<p align=\"center\">" + std::string(kAboutVornik) + "</td>\n"
           "\t</tr>\n"
           "</table>\n"
           "</div>\n"
           "<p align=\"center\"><font face=\"Comic Sans MS\" size=\"2\">Searching " + std::to_string(pageCount) + " pages</font></p>\n"
           "</body>";
}

// The result ends with the tail, so a caller comparing a whole response still has to add what
// comes before the head and responseEnd after it.
std::string homePage(bool resetDone, int pageCount) {
    std::string text = pageHead("Vornik", true, true) +
           "<form method=\"POST\" action=\"vornik.exe?mode=search\">\n"
           "<table border=\"0\" width=\"100%\" id=\"table1\">\n"
           "<tr>\n"
           "\t\t<td width=\"42%\">\n"
           "\t\t<p align=\"center\">\n"
           "\t\t<img border=\"0\" src=\"vornikLogo.png\" width=\"255\" height=\"158\"></td>\n"
           "\t</tr>\n";
    // The reset message is a table row of its own between the logo row and the search box row, so
    // it must be added before the rest of the table.
    if (resetDone) {
        text += "<tr><td><p align=\"center\"><font face=\"Comic Sans MS\" size=\"10\">Db Reset Complete</font></p></td></tr>\n";
    }
    return text +
           "\t<tr>\n"
           "\t\t<td width=\"42%\">\n"
           "\t\t<p align=\"center\"><input type=\"text\" name=\"T1\" size=\"64\"></td>\n"
           "\t</tr>\n"
           "\t<tr>\n"
           "\t\t<td width=\"42%\">\n"
           "\t\t<p align=\"center\"><input type=\"submit\" value=\"Search\" name=\"search\"></td>\n"
           "\t</tr>\n"
           "</table>\n"
           "</form>\n" +
           pageTail(pageCount);
}

std::string responseEnd() {
    return "</html>\n";
}

// The image has the same file and size as on the home page, but there it stands in a table cell
// without a link.
std::string logoLine() {
    return "<p align=\"center\"><a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"255\" height=\"158\"></a></p>\n";
}
// clang-format on
