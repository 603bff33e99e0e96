#include "search/Searcher.h"

#include <iostream>
#include <unordered_set>
#include <vector>

#include "db/Connection.h"
#include "front/CgiApp.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "search/SearchText.h"

namespace {

const int32_t kLinksPerPage = 10;

std::string columnText(const mysqlpp::Row& row, size_t column) {
    const mysqlpp::String& value = row[column];
    return std::string(value.data(), value.length());
}

// A leading decimal integer of a column's text; 0 when it holds none.
int64_t leadingInteger(const mysqlpp::Row& row, size_t column) {
    const std::string text = columnText(row, column);
    int64_t value = 0;
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{0xFFFFFFFF}) break;  // wider than any id column
    }
    return value;
}

// One word statement: token on every page, or only on pageIds when there are any; on no page
// at all when matchNothing.
void writeWordStatement(mysqlpp::Query& query, const std::string& token,
                        const std::vector<int64_t>& pageIds, bool matchNothing) {
    query << "select * from words where "
          << " word like " << mysqlpp::quote << token << " ";
    if (matchNothing) {
        query << " and false ";
    } else if (!pageIds.empty()) {
        // One IN list of the distinct pages restricts the same rows as a chain of "or page="
        // terms, one per row of the statement before, which the server would test one by one
        // on every row: a wildcard token made that chain hundreds of thousands of terms long.
        std::unordered_set<int64_t> listed;
        const char* separator = "";
        query << " and page in (";
        for (const int64_t pageId : pageIds) {
            if (!listed.insert(pageId).second) continue;
            query << separator << pageId;
            separator = ",";
        }
        query << ") ";
    }
    query << " order by count desc ";
}

void writeClosingRule() { std::cout << "<hr>" << std::endl; }

}  // namespace

void Searcher::readRest(const std::string& rest) {
    const size_t npos = std::string::npos;
    // Key names are skipped by their lengths: "&" and "find=", then "start=" and "&end=".
    const std::string text = rest.substr(1);
    const size_t cut = text.find('&');
    start = 0;
    end = 9;
    searchText = percentDecode(cut != npos && cut >= 5 ? text.substr(5, cut - 5) : text.substr(5));
    const std::string kept = cut == npos ? text : text.substr(cut + 1);
    if (kept.empty()) return;
    const size_t nextCut = kept.find('&');
    const std::string startText =
        nextCut != npos && nextCut >= 6 ? kept.substr(6, nextCut - 6) : kept.substr(6);
    const std::string endText = nextCut != npos ? kept.substr(nextCut + 5) : kept.substr(4);
    readInteger(percentDecode(startText), start);
    readInteger(percentDecode(endText), end);
}

void Searcher::buildWordQuery(mysqlpp::Query& query) const {
    query << "Select * from words where ";
    const std::string normalized = normalizeSearchText(searchText);
    if (normalized.find(' ') == std::string::npos) {
        query << " word like " << mysqlpp::quote << normalized << " order by count desc ";
        return;
    }
    const std::vector<std::string> tokens = searchTokens(normalized);
    // No word, or a word that no page holds together with the ones before it: nothing matches,
    // and no later statement runs without the restriction.
    bool noCommonPage = tokens.empty();
    std::vector<int64_t> pageIds;
    for (size_t i = 0; i < tokens.size() && !noCommonPage; ++i) {
        query.reset();
        writeWordStatement(query, tokens[i], pageIds, false);
        const mysqlpp::StoreQueryResult result = query.store();
        pageIds.clear();
        for (size_t r = 0; r < result.num_rows(); ++r) {
            pageIds.push_back(leadingInteger(rowAt(result, r), 2));
        }
        noCommonPage = pageIds.empty();
    }
    query.reset();
    writeWordStatement(query, tokens.empty() ? std::string() : tokens.back(), pageIds,
                       noCommonPage);
}

void Searcher::buildPhraseQuery(mysqlpp::Query& query) const {
    // Normalized text holds only a-z, "%" and spaces, so it cannot end the literal.
    query << "Select * from pages where "
          << " filecontents like '%" << normalizeSearchText(searchText) << "%' ";
}

void Searcher::runSearch() {
    if (searchText.find('"') != std::string::npos) {
        listPhraseResults();
    } else {
        listWordResults();
    }
}

void Searcher::listWordResults() {
    listResults(&Searcher::buildWordQuery, &Searcher::writeWordBlock);
}

void Searcher::listPhraseResults() {
    listResults(&Searcher::buildPhraseQuery, &Searcher::writePhraseBlock);
}

void Searcher::clampRange() {
    if (total < end) end = total;
    if (int64_t{end} - start < 0) start = 0;
}

void Searcher::listResults(BuildStatement build, WriteBlock writeBlock) {
    mysqlpp::Query query = queryOn(*connection);
    Stopwatch stopwatch;
    stopwatch.start();
    (this->*build)(query);
    {
        const mysqlpp::StoreQueryResult counted = query.store();
        if (!counted) {
            writeClosingRule();
            return;
        }
        query.reset();
        total = rowCount(counted);
        clampRange();
    }
    (this->*build)(query);
    query << " LIMIT " << start << "," << int64_t{end} - start;
    const mysqlpp::StoreQueryResult rows = query.store();
    stopwatch.stop();
    seconds = stopwatch.seconds();
    if (rows) {
        writeResultsHeader();
        if (total == 0) {
            std::cout << "<h2>Sorry No Results were found</h2>";
        } else {
            for (size_t r = 0; r < rows.num_rows(); ++r) (this->*writeBlock)(query, rowAt(rows, r));
            if (total > kLinksPerPage) writePagingLinks();
        }
    }
    writeClosingRule();
}

void Searcher::writeWordBlock(mysqlpp::Query& query, const mysqlpp::Row& row) const {
    query.reset();
    const int64_t pageId = leadingInteger(row, 2);
    if (pageId == 0) {
        std::cout << "<h1>This word is a common word therefore it can be searched</h1>"
                  << std::endl;
        return;
    }
    // Only the columns the block shows, at their positions in a full row: the page's text
    // would otherwise travel with every listed row.
    query << "select id, name, url from pages where id=" << pageId;
    const mysqlpp::StoreQueryResult pages = query.store();
    const std::string countCell = "<td width=\"25%\">" + htmlEscape(columnText(row, 3)) +
                                  " occurrences of " + htmlEscape(searchText) + "</td>";
    writePageLinks(rowAt(pages, 0), countCell);
}

void Searcher::writePhraseBlock(mysqlpp::Query& query, const mysqlpp::Row& page) const {
    query.reset();
    writePageLinks(page, "");
}

// clang-format off
void Searcher::writePageLinks(const mysqlpp::Row& page, const std::string& countCell) const {
    const std::string id = htmlEscape(columnText(page, 0));
    const std::string name = columnText(page, 1);
    const std::string url = htmlEscape(columnText(page, 2));
    const std::string linkText = name.size() < 2 ? url : htmlEscape(name);
    std::cout << R"(<table border="0" width="100%" id="result"><tr>)" << std::endl;
    std::cout << R"(<td width="75%"><b><a href=")" << url << "\">" << linkText << "</a></b></td>" << std::endl;
    std::cout << countCell << "</tr>" << std::endl;
    std::cout << R"(<tr><td colspan="2">)" << url << "</td></tr>" << std::endl;
    std::cout << R"(<tr><td colspan="2"><a href="vornik.exe?mode=linksto=)" << id << R"(">Links to</a> <a href="vornik.exe?mode=linksfrom=)" << id << R"(">Links from</a></td></tr></table>)" << std::endl;
    std::cout << "<br>" << std::endl;
}

void Searcher::writeResultsHeader() const {
    std::cout << R"(<form method="POST" action="vornik.exe?mode=search">)" << std::endl;
    std::cout << R"(<table border="0" width="100%" id="table1">)" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t" << R"(<td width="148" rowspan="2">)" << std::endl;
    std::cout << "\t\t" << R"(<p style="margin-top: 0; margin-bottom: 0">)" << std::endl;
    std::cout << "\t\t" << R"(<a href="vornik.exe"><img border="0" src="vornikLogo.png" width="127" height="74"></a></td>)" << std::endl;
    std::cout << "\t\t<td>" << std::endl;
    std::cout << "\t\t" << R"(<p style="margin-top: 0; margin-bottom: 0">)" << std::endl;
    std::cout << "\t\t" << R"(<input type="text" name="T1" size="49"><input type="submit" value="Search" name="search"></td>)" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td>" << std::endl;
    std::cout << "\t\t" << R"(<p style="margin-top: 0; margin-bottom: 0">)" << std::endl;
    std::cout << "\t\t" << R"(<font face="Comic Sans MS">You searched for: )" << htmlEscape(searchText) << " displaying results " << start << "-" << end << " of " << total << " search took: " << seconds << " seconds </font></td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "</table>" << std::endl;
    std::cout << "</form>" << std::endl;
    std::cout << "<hr>" << std::endl;
    std::cout << R"(<p><font face="Comic Sans MS" size="5">Results:</font></p>)" << std::endl;
}
// clang-format on

void Searcher::writePagingLinks() const {
    std::cout << R"(<p align="center">More Results: )";
    int64_t first = start / kLinksPerPage - 5;
    const int64_t last = end / kLinksPerPage + 5;
    // A window that ends before the last result reaches further back, never forward.
    if (last * kLinksPerPage < total) first -= (total - last * kLinksPerPage) / kLinksPerPage;
    if (first < 0) first = 0;
    // Percent-encoded, so quotes and "&" in the text neither end the attribute nor the field.
    const std::string find = percentEncode(searchText);
    for (int64_t i = first; i <= last; ++i) {
        const int64_t offset = kLinksPerPage * i;
        if (offset >= total) continue;
        const bool current = offset == start || offset == int64_t{start} - 1;
        std::cout << (current ? "<b>" : "") << R"(<a href="vornik.exe?mode=search&find=)" << find
                  << "&start=" << offset << "&end=" << offset + kLinksPerPage << "\">" << i
                  << "</a>" << (current ? "</b>" : "") << std::endl;
    }
    std::cout << "</p>" << std::endl;
}

Searcher openSearch(const CgiApp& app, const std::string& rest) {
    Searcher searcher;
    if (rest.empty()) {
        // A form post: the text box is the first entry; a post without fields searches for "".
        if (app.formEntryCount() > 0) searcher.searchText = app.formValue(0);
    } else {
        searcher.readRest(rest);
    }
    searcher.connection = leaseConnectionOrUnconnected();
    return searcher;
}
