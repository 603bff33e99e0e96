/*
 * Builds the expected HTML of search pages and evens out the search time in real output. The
 * pieces nest: the caller joins a results header and result blocks into a body, and searchResponse
 * wraps that body in the head and tail of a whole response. The expected header already shows the
 * time as "S", so real output has to pass through maskSearchTime before the two are compared.
 * Nothing here escapes text; it is inserted as given.
 */
#include "tests/support/SearchPages.h"

#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"

// clang-format off
std::string resultsHeader(const std::string& searchTextHtml, int start, int end, int total) {
    // For 1, 10 and 25 the summary reads "displaying results 1-10 of 25 search took: S seconds ".
    // Tabs and line ends are part of the comparison.
    return "<form method=\"POST\" action=\"vornik.exe?mode=search\">\n"
           "<table border=\"0\" width=\"100%\" id=\"table1\">\n"
           "\t<tr>\n"
           "\t\t<td width=\"148\" rowspan=\"2\">\n"
           "\t\t<p style=\"margin-top: 0; margin-bottom: 0\">\n"
           "\t\t<a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"127\" height=\"74\"></a></td>\n"
           "\t\t<td>\n"
           "\t\t<p style=\"margin-top: 0; margin-bottom: 0\">\n"
           "\t\t<input type=\"text\" name=\"T1\" size=\"49\"><input type=\"submit\" value=\"Search\" name=\"search\"></td>\n"
           "\t</tr>\n"
           "\t<tr>\n"
           "\t\t<td>\n"
           "\t\t<p style=\"margin-top: 0; margin-bottom: 0\">\n"
           "\t\t<font face=\"Comic Sans MS\">You searched for: " + searchTextHtml + " displaying results " +
           std::to_string(start) + "-" + std::to_string(end) + " of " + std::to_string(total) +
           " search took: S seconds </font></td>\n"
           "\t</tr>\n"
           "</table>\n"
           "</form>\n"
           "<hr>\n"
           "<p><font face=\"Comic Sans MS\" size=\"5\">Results:</font></p>\n";
}

std::string maskSearchTime(const std::string& out) {
    const std::string before = " search took: ";
    std::string masked = out;
    // Each summary in the text is handled, not just the first. The search resumes one character
    // past the marker's start, which lies before the replaced time, so a change in length cannot
    // make it skip a later marker.
    for (size_t at = masked.find(before); at != std::string::npos; at = masked.find(before, at + 1)) {
        const size_t time = at + before.size();
        const size_t after = masked.find(" seconds ", time);
        // Without the closing " seconds " there is no end to cut at, so the rest is left as it
        // came.
        if (after == std::string::npos) break;
        // " search took: 0.25 seconds " becomes " search took: S seconds ".
        masked.replace(time, after - time, "S");
    }
    return masked;
}

namespace {

std::string pageLinks(int pageId, const std::string& linkTextHtml, const std::string& urlHtml,
                      const std::string& countCell) {
    const std::string id = std::to_string(pageId);
    // The escaped url serves twice, as link target and as visible text. An empty countCell leaves
    // the first row with the title cell alone, which is the only difference between a phrase block
    // and a word block.
    return "<table border=\"0\" width=\"100%\" id=\"result\"><tr>\n"
           "<td width=\"75%\"><b><a href=\"" + urlHtml + "\">" + linkTextHtml + "</a></b></td>\n" +
           countCell + "</tr>\n"
           "<tr><td colspan=\"2\">" + urlHtml + "</td></tr>\n"
           "<tr><td colspan=\"2\"><a href=\"vornik.exe?mode=linksto=" + id + "\">Links to</a> <a href=\"vornik.exe?mode=linksfrom=" + id + "\">Links from</a></td></tr></table>\n"
           "<br>\n";
}

}  // namespace

std::string wordBlock(int pageId, const std::string& linkTextHtml, const std::string& urlHtml,
                      int count, const std::string& searchTextHtml) {
    return pageLinks(pageId, linkTextHtml, urlHtml,
                     "<td width=\"25%\">" + std::to_string(count) + " occurrences of " + searchTextHtml + "</td>");
}

std::string phraseBlock(int pageId, const std::string& linkTextHtml, const std::string& urlHtml) {
    return pageLinks(pageId, linkTextHtml, urlHtml, "");
}

std::string commonWordLine() {
    return "<h1>This word is a common word therefore it can be searched</h1>\n";
}

std::string searchResponse(const std::string& searchTextHtml, const std::string& body,
                           int pageCount) {
    return responseStart() + pageHead("Vornik Search Results for " + searchTextHtml, false, false) +
           body + pageTail(pageCount) + responseEnd();
}
// clang-format on
