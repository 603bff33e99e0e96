/*
 * Writes the HTML of a search's results straight to std::cout and computes the paging links.
 * writeResultsPage chooses by outcome: a notice for a stopped search, or the header, any notices
 * about ignored words, the rows and the paging links for a listed one. Phrase rows go directly to
 * writePageLinks, while word rows pass through writeWordBlock, which may end the listing by
 * throwing EndOfResults. pagingLinks only calculates, so it can serve other output formats as well
 * as writePagingLinks.
 */
#include "search/ResultsPage.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "db/Connection.h"
#include "front/Html.h"
#include "search/SearchText.h"

namespace {

void writeClosingRule() { std::cout << "<hr>\n"; }

// clang-format off
// Link, address, excerpt (when there is one) and link-view lines of one page; countCell goes in the first row.
void writePageLinks(const ResultRow& row, const std::string& countCell) {
    const std::string& pageId = row.id;
    const std::string& name = row.name;
    const std::string& pageUrl = row.url;
    const std::string id = htmlEscape(pageId);
    const std::string url = htmlEscape(pageUrl);
    // url is escaped already, so it can stand in for a name of less than two bytes as it is.
    const std::string linkText = name.size() < 2 ? url : htmlEscape(name);
    std::cout << R"(<table border="0" width="100%" id="result"><tr>)" << '\n';
    std::cout << R"(<td width="75%"><b><a href=")" << url << "\">" << linkText << "</a></b></td>\n";
    std::cout << countCell << "</tr>\n";
    std::cout << R"(<tr><td colspan="2">)" << url << "</td></tr>\n";
    // The excerpt is written unescaped because it is HTML with its own <b> marks; its text was
    // escaped when it was built.
    if (row.excerptHtml) std::cout << R"(<tr><td colspan="2" class="excerpt">)" << *row.excerptHtml << "</td></tr>\n";
    std::cout << R"(<tr><td colspan="2"><a href="vornik.exe?mode=linksto=)" << id << R"(">Links to</a> <a href="vornik.exe?mode=linksfrom=)" << id << R"(">Links from</a></td></tr></table>)" << '\n';
    std::cout << "<br>\n";
}
// clang-format on

void writeWordBlock(const ResultRow& row, const std::string& searchText) {
    // This test comes before pageFound, so a common word, which has no page, does not end the
    // listing.
    if (row.page == 0) {
        std::cout << "<h1>This word is a common word therefore it can be searched</h1>"
                  << '\n';
        return;
    }
    // A word row whose page is gone ends the listing there, as its look-up always did.
    if (!row.pageFound) throw EndOfResults();
    const std::string countCell = "<td width=\"25%\">" + htmlEscape(row.count) +
                                  " occurrences of " + htmlEscape(searchText) + "</td>";
    writePageLinks(row, countCell);
}

}  // namespace

void writeResultsPage(const SearchResult& result) {
    // An outcome other than Stopped or Listed writes the closing rule alone.
    if (result.outcome == SearchResult::Outcome::Stopped) {
        // clang-format off
        std::cout << R"(<p><font face="Comic Sans MS">The search was stopped: it took longer than its limit of )" << result.timeLimit << " seconds. Try fewer or more specific words.</font></p>\n";
        // clang-format on
    } else if (result.outcome == SearchResult::Outcome::Listed) {
        writeResultsHeader(result);
        if (result.wordsCapped) {
            // clang-format off
            std::cout << R"(<p><font face="Comic Sans MS">Only the first )" << kMaxSearchWords << " words were searched for; the rest were ignored.</font></p>\n";
            // clang-format on
        }
        if (result.wildcardCap > 0) {
            // clang-format off
            std::cout << R"(<p><font face="Comic Sans MS">A word with % matches more stored words than the )" << result.wildcardCap << " searched for, the first in alphabetical order; the rest were ignored.</font></p>\n";
            // clang-format on
        }
        if (result.total == 0) {
            std::cout << "<h2>Sorry No Results were found</h2>";
        } else {
            for (const ResultRow& row : result.rows) {
                if (result.phrase) {
                    // A phrase row has no count to show, so its first table row gets no second
                    // cell.
                    writePageLinks(row, "");
                } else {
                    writeWordBlock(row, result.text);
                }
            }
            if (result.total > kLinksPerPage) writePagingLinks(result);
        }
    }
    writeClosingRule();
}

// clang-format off
void writeResultsHeader(const SearchResult& result) {
    std::cout << R"(<form method="POST" action="vornik.exe?mode=search">)" << '\n';
    std::cout << R"(<table border="0" width="100%" id="table1">)" << '\n';
    std::cout << "\t<tr>\n";
    std::cout << "\t\t" << R"(<td width="148" rowspan="2">)" << '\n';
    std::cout << "\t\t" << R"(<p style="margin-top: 0; margin-bottom: 0">)" << '\n';
    std::cout << "\t\t" << R"(<a href="vornik.exe"><img border="0" src="vornikLogo.png" width="127" height="74"></a></td>)" << '\n';
    std::cout << "\t\t<td>\n";
    std::cout << "\t\t" << R"(<p style="margin-top: 0; margin-bottom: 0">)" << '\n';
    std::cout << "\t\t" << R"(<input type="text" name="T1" size="49"><input type="submit" value="Search" name="search"></td>)" << '\n';
    std::cout << "\t</tr>\n";
    std::cout << "\t<tr>\n";
    std::cout << "\t\t<td>\n";
    std::cout << "\t\t" << R"(<p style="margin-top: 0; margin-bottom: 0">)" << '\n';
    // The searched text is the user's input and must be escaped before it goes into the page.
    std::cout << "\t\t" << R"(<font face="Comic Sans MS">You searched for: )" << htmlEscape(result.text) << " displaying results " << result.range.start << "-" << result.range.end << " of " << result.total << " search took: " << result.seconds << " seconds </font></td>\n";
    std::cout << "\t</tr>\n";
    std::cout << "</table>\n";
    std::cout << "</form>\n";
    std::cout << "<hr>\n";
    std::cout << R"(<p><font face="Comic Sans MS" size="5">Results:</font></p>)" << '\n';
}
// clang-format on

std::vector<PagingLink> pagingLinks(const SearchResult& result) {
    std::vector<PagingLink> links;
    const int32_t start = result.range.start;
    const int32_t end = result.range.end;
    const int32_t total = result.total;
    if (total <= kLinksPerPage) return links;
    // The window runs from five links before the range's start to five after its end, in 64 bits
    // so that the products below cannot overflow. If kLinksPerPage were 10, a range of 100 to 110
    // would give links 5 to 16.
    int64_t first = start / kLinksPerPage - 5;
    const int64_t last = end / kLinksPerPage + 5;
    // A window that ends before the last result reaches further back, never forward.
    if (last * kLinksPerPage < total) first -= (total - last * kLinksPerPage) / kLinksPerPage;
    if (first < 0) first = 0;
    for (int64_t i = first; i <= last; ++i) {
        const int64_t offset = kLinksPerPage * i;
        // The window may reach past the results; a link that starts at or after the total would
        // list nothing.
        if (offset >= total) continue;
        // A range may count its first result from 0 or from 1: a start of 100 or 101 both mark the
        // link at offset 100. Widening start first keeps the subtraction from overflowing.
        const bool current = offset == start || offset == int64_t{start} - 1;
        // The label is the link's index, counted from 0, and the end is not cut to the total, so
        // the last link may reach beyond it.
        links.push_back({i, offset, offset + kLinksPerPage, current});
    }
    return links;
}

void writePagingLinks(const SearchResult& result) {
    std::cout << R"(<p align="center">More Results: )";
    // Percent-encoded, so quotes and "&" in the text neither end the attribute nor the field.
    const std::string find = percentEncode(result.text);
    // With kLinksPerPage results or fewer the list is empty and only the caption would appear,
    // which is why writeResultsPage checks the total before calling.
    for (const PagingLink& link : pagingLinks(result)) {
        std::cout << (link.current ? "<b>" : "") << R"(<a href="vornik.exe?mode=search&find=)"
                  << find << "&start=" << link.start << "&end=" << link.end << "\">"
                  << link.label << "</a>" << (link.current ? "</b>" : "") << '\n';
    }
    std::cout << "</p>\n";
}
