#include "search/Searcher.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

#include "db/Connection.h"
#include "front/CgiApp.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "search/SearchText.h"

namespace {

const int32_t kLinksPerPage = 10;
// The server's error number for a statement stopped by max_statement_time.
const int kStatementTimeout = 1969;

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

// The condition on `words` rows for a where clause: token on every page, or only on pageIds
// when there are any; on no page at all when matchNothing. Written with query's quoting and
// taken out of it, which leaves query empty.
std::string wordCondition(mysqlpp::Query& query, const std::string& token,
                          const std::vector<int64_t>& pageIds, bool matchNothing) {
    query.reset();
    query << " word like " << mysqlpp::quote << token << " ";
    if (matchNothing) {
        query << " and false ";
    } else if (!pageIds.empty()) {
        // One IN list of the distinct pages, in order: a chain of "or page=" terms would be
        // tested one by one on every row.
        std::vector<int64_t> listed = pageIds;
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        const char* separator = "";
        query << " and page in (";
        for (const int64_t pageId : listed) {
            query << separator << pageId;
            separator = ",";
        }
        query << ") ";
    }
    const std::string condition = query.str();
    query.reset();
    return condition;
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

SearchStatements Searcher::wordStatements(mysqlpp::Query& query) const {
    const std::string normalized = normalizeSearchText(searchText);
    // Without a space the text is one word as it is, the empty one included.
    std::vector<std::string> tokens = normalized.find(' ') == std::string::npos
                                          ? std::vector<std::string>{normalized}
                                          : searchTokens(normalized);
    if (tokens.size() > kMaxWords) tokens.resize(kMaxWords);
    // Each word but the last narrows the pages; the last one's rows on those pages are the
    // results, so looking the last word up while narrowing would change nothing. No word, or a
    // word that no page holds together with the ones before it: nothing matches.
    bool noCommonPage = tokens.empty();
    std::vector<int64_t> pageIds;
    // A word repeated narrows nothing further: each one is looked up once.
    std::set<std::string> narrowed;
    for (size_t i = 0; i + 1 < tokens.size() && !noCommonPage; ++i) {
        if (tokens[i] == tokens.back() || !narrowed.insert(tokens[i]).second) continue;
        const std::string condition = wordCondition(query, tokens[i], pageIds, false);
        writeTimeLimit(query);
        query << "select distinct page from words where" << condition;
        const mysqlpp::StoreQueryResult result = query.store();
        query.reset();
        pageIds.clear();
        for (size_t r = 0; r < result.num_rows(); ++r) {
            pageIds.push_back(leadingInteger(rowAt(result, r), 0));
        }
        noCommonPage = pageIds.empty();
    }
    const std::string condition = wordCondition(
        query, tokens.empty() ? std::string() : tokens.back(), pageIds, noCommonPage);
    // Count, then page, then row: rows of equal count keep one order whatever the LIMIT, so
    // every row is listed on exactly one results page. The rows are sorted and cut before the
    // join, so a late results page sorts narrow rows rather than rows with their page's
    // columns.
    return {"select count(*) from words where" + condition,
            "select w.count, w.page, p.id, p.name, p.url from (select id, page, count from words "
            "where" +
                condition + " order by count desc, page, id",
            ") w left join pages p on p.id=w.page order by w.count desc, w.page, w.id"};
}

SearchStatements Searcher::phraseStatements() const {
    // Normalized text holds only a-z, "%" and spaces, so it cannot end the literal.
    const std::string condition =
        " filecontents like '%" + normalizeSearchText(searchText) + "%' ";
    return {"select count(*) from pages where" + condition,
            "select id, name, url from pages where" + condition + " order by id", ""};
}

bool Searcher::wordsCapped() const {
    return searchTokens(normalizeSearchText(searchText)).size() > kMaxWords;
}

void Searcher::runSearch() {
    if (searchText.find('"') != std::string::npos) {
        listPhraseResults();
    } else {
        listWordResults();
    }
}

void Searcher::listWordResults() {
    listResults(false);
}

void Searcher::listPhraseResults() {
    listResults(true);
}

void Searcher::clampRange() {
    // Hand-made links carry any numbers: the LIMIT gets neither a negative bound nor more rows
    // than a page is meant to show.
    if (start < 0) start = 0;
    if (end < 0) end = 0;
    if (total < end) end = total;
    if (end < start) start = 0;
    if (end - start > kMaxRowsShown) end = start + kMaxRowsShown;
}

void Searcher::writeTimeLimit(mysqlpp::Query& query) const {
    if (timeLimit <= 0) return;
    // Per statement, so a connection carries no limit on to its next user; the time left
    // keeps a search of many statements within one limit as a whole.
    double left = timeLimit;
    if (deadline != 0) left = std::max(0.001, (deadline - processMilliseconds()) / 1000.0);
    query << "SET STATEMENT max_statement_time=" << left << " FOR ";
}

void Searcher::listResults(bool phrase) {
    mysqlpp::Query query = queryOn(*connection);
    Stopwatch stopwatch;
    stopwatch.start();
    if (timeLimit > 0) deadline = processMilliseconds() + static_cast<int64_t>(timeLimit * 1000);
    mysqlpp::StoreQueryResult rows;
    try {
        const SearchStatements statements = phrase ? phraseStatements() : wordStatements(query);
        writeTimeLimit(query);
        query << statements.count;
        const mysqlpp::StoreQueryResult counted = query.store();
        query.reset();
        if (!counted) {
            writeClosingRule();
            return;
        }
        // The low 32 bits, as a count of stored rows would give them.
        total = counted.num_rows() == 0 ? 0 : static_cast<int32_t>(leadingInteger(counted[0], 0));
        clampRange();
        writeTimeLimit(query);
        query << statements.listing(start, end - start);
        rows = query.store();
    } catch (const mysqlpp::BadQuery& error) {
        if (error.errnum() != kStatementTimeout) throw;
        // clang-format off
        std::cout << R"(<p><font face="Comic Sans MS">The search was stopped: it took longer than its limit of )" << timeLimit << " seconds. Try fewer or more specific words.</font></p>" << std::endl;
        // clang-format on
        writeClosingRule();
        return;
    }
    stopwatch.stop();
    seconds = stopwatch.seconds();
    if (rows) {
        writeResultsHeader();
        if (!phrase && wordsCapped()) {
            // clang-format off
            std::cout << R"(<p><font face="Comic Sans MS">Only the first )" << kMaxWords << " words were searched for; the rest were ignored.</font></p>" << std::endl;
            // clang-format on
        }
        if (total == 0) {
            std::cout << "<h2>Sorry No Results were found</h2>";
        } else {
            for (size_t r = 0; r < rows.num_rows(); ++r) {
                if (phrase) {
                    writePhraseBlock(rowAt(rows, r));
                } else {
                    writeWordBlock(rowAt(rows, r));
                }
            }
            if (total > kLinksPerPage) writePagingLinks();
        }
    }
    writeClosingRule();
}

void Searcher::writeWordBlock(const mysqlpp::Row& row) const {
    if (leadingInteger(row, 1) == 0) {
        std::cout << "<h1>This word is a common word therefore it can be searched</h1>"
                  << std::endl;
        return;
    }
    // A word row whose page is gone ends the listing there, as its look-up always did.
    if (row[2].is_null()) throw EndOfResults();
    const std::string countCell = "<td width=\"25%\">" + htmlEscape(columnText(row, 0)) +
                                  " occurrences of " + htmlEscape(searchText) + "</td>";
    writePageLinks(columnText(row, 2), columnText(row, 3), columnText(row, 4), countCell);
}

void Searcher::writePhraseBlock(const mysqlpp::Row& page) const {
    writePageLinks(columnText(page, 0), columnText(page, 1), columnText(page, 2), "");
}

// clang-format off
void Searcher::writePageLinks(const std::string& pageId, const std::string& name, const std::string& pageUrl, const std::string& countCell) const {
    const std::string id = htmlEscape(pageId);
    const std::string url = htmlEscape(pageUrl);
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
    searcher.timeLimit = dbSettings().searchTimeLimit;
    searcher.connection = leaseConnectionOrUnconnected();
    return searcher;
}
