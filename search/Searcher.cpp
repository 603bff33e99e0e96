#include "search/Searcher.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <set>
#include <utility>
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

// Rows of the last word above which a narrowed search counts them in a statement of its own:
// counting inside the listing sorts every row in a temporary table, which costs more than a
// second pass once the rows are many.
const int64_t kMaxRowsCountedInListing = 50000;
// A phrase is narrowed by one of its words only when that word has at most one row per this
// many pages: reading its rows and then its pages must cost less than reading every page.
const int64_t kPagesPerNarrowingRow = 4;
// Longest word the words table stores whole.
const size_t kStoredWordLength = 45;

// "(...)" of the distinct page ids, in order, for an IN list: a chain of "or page=" terms would
// be tested one by one on every row.
std::string idList(const std::vector<int64_t>& pageIds) {
    std::vector<int64_t> listed = pageIds;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::string list = "(";
    const char* separator = "";
    for (const int64_t pageId : listed) {
        list += separator + std::to_string(pageId);
        separator = ",";
    }
    return list + ")";
}

// " and page in (...) " when there are page ids; nothing otherwise.
std::string pageCondition(const std::vector<int64_t>& pageIds) {
    return pageIds.empty() ? std::string() : " and page in " + idList(pageIds) + " ";
}

// The condition on `words` rows for a where clause: the rows wordMatch picks, on every page, or
// only on pageIds when there are any; on no page at all when matchNothing.
std::string wordCondition(const std::string& wordMatch, const std::string& pageCondition,
                          bool matchNothing) {
    if (matchNothing) return wordMatch + " and false ";
    return wordMatch + pageCondition;
}

// " word like 'token' " with query's quoting, which leaves query empty.
std::string likeCondition(mysqlpp::Query& query, const std::string& token) {
    query.reset();
    query << " word like " << mysqlpp::quote << token << " ";
    const std::string condition = query.str();
    query.reset();
    return condition;
}

// The distinct page ids a stored result lists in its first column.
std::vector<int64_t> pageIdsOf(const mysqlpp::StoreQueryResult& result) {
    std::vector<int64_t> pageIds;
    for (size_t r = 0; r < result.num_rows(); ++r) {
        pageIds.push_back(leadingInteger(rowAt(result, r), 0));
    }
    return pageIds;
}

// Word patterns that every page whose text holds the phrase has a row for, unless a common word
// matches them: a page's text is its words, each after one space, and each of them is counted
// but the common ones. So a piece of the phrase between two spaces is one whole word of the
// text, and the piece after its last space begins one; the first piece may end a longer word
// and is left out, as are pieces holding "%" (they may span words) and words longer than the
// table stores whole.
std::vector<std::string> phraseWordPatterns(const std::string& normalized) {
    std::vector<std::string> patterns;
    size_t pieceStart = 0;
    for (size_t i = 0; i <= normalized.size(); ++i) {
        if (i < normalized.size() && normalized[i] != ' ') continue;
        const std::string piece = normalized.substr(pieceStart, i - pieceStart);
        const bool afterSpace = pieceStart > 0;
        const bool beforeSpace = i < normalized.size();
        pieceStart = i + 1;
        if (!afterSpace || piece.empty() || piece.size() > kStoredWordLength ||
            piece.find('%') != std::string::npos) {
            continue;
        }
        const std::string pattern = beforeSpace ? piece : piece + "%";
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
            patterns.push_back(pattern);
        }
    }
    return patterns;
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
    bool matchNothing = tokens.empty();
    std::vector<int64_t> pageIds;
    // A word repeated narrows nothing further: each one is looked up once.
    std::set<std::string> narrowed;
    for (size_t i = 0; i + 1 < tokens.size() && !matchNothing; ++i) {
        if (tokens[i] == tokens.back() || !narrowed.insert(tokens[i]).second) continue;
        const std::string condition =
            wordCondition(likeCondition(query, tokens[i]), pageCondition(pageIds), false);
        writeTimeLimit(query);
        query << "select distinct page from words where" << condition;
        pageIds = pageIdsOf(query.store());
        query.reset();
        matchNothing = pageIds.empty();
    }
    const std::string lastWord = tokens.empty() ? std::string() : tokens.back();
    std::string match = likeCondition(query, lastWord);
    // A pattern that begins with "%" reads every entry of the word index in each statement
    // that names it. Its distinct words, found in one such pass, make it a range of the index;
    // the pattern stays beside the list, as "in" compares by the collation and ignores
    // trailing spaces where "like" does not.
    bool ranged = lastWord.empty() || lastWord[0] != '%';
    if (!ranged && !matchNothing && lastWord.find_first_not_of('%') != std::string::npos) {
        writeTimeLimit(query);
        query << "select distinct word from words where" << match << " LIMIT "
              << kMaxListedWords + 1;
        const mysqlpp::StoreQueryResult words = query.store();
        query.reset();
        if (words.num_rows() == 0) {
            matchNothing = true;
        } else if (words.num_rows() <= static_cast<size_t>(kMaxListedWords)) {
            const char* separator = " word in (";
            for (size_t r = 0; r < words.num_rows(); ++r) {
                query << separator << mysqlpp::quote << columnText(rowAt(words, r), 0);
                separator = ",";
            }
            query << ") and" << match;
            match = query.str();
            query.reset();
            ranged = true;
        }
    }
    const std::string condition = wordCondition(match, pageCondition(pageIds), matchNothing);
    // Rows narrowed to some pages are read one by one to see their page, once to count them
    // and once more to list them, unless the listing counts them too. Without narrowing the
    // count reads only the index.
    bool countInListing = false;
    if (ranged && !matchNothing && !pageIds.empty()) {
        writeTimeLimit(query);
        query << "select count(*) from words where" << match;
        const mysqlpp::StoreQueryResult counted = query.store();
        query.reset();
        countInListing = leadingInteger(rowAt(counted, 0), 0) <= kMaxRowsCountedInListing;
    }
    // Count, then page, then row: rows of equal count keep one order whatever the LIMIT, so
    // every row is listed on exactly one results page. The rows are sorted and cut before the
    // join, so a late results page sorts narrow rows rather than rows with their page's
    // columns.
    const std::string join =
        ") w left join pages p on p.id=w.page order by w.count desc, w.page, w.id";
    if (countInListing) {
        return {"select count(*) from words where" + condition,
                "select w.count, w.page, p.id, p.name, p.url, w.total from (select id, page, "
                "count, count(*) over () total from words where" +
                    condition + " order by count desc, page, id",
                join, true};
    }
    return {"select count(*) from words where" + condition,
            "select w.count, w.page, p.id, p.name, p.url from (select id, page, count from words "
            "where" +
                condition + " order by count desc, page, id",
            join, false};
}

SearchStatements Searcher::phraseStatements(mysqlpp::Query& query) const {
    // Normalized text holds only a-z, "%" and spaces, so it cannot end the literal.
    const std::string normalized = normalizeSearchText(searchText);
    std::string condition = " filecontents like '%" + normalized + "%' ";
    const std::vector<std::string> patterns = phraseWordPatterns(normalized);
    if (!patterns.empty()) {
        // The rows of each word are counted from the index alone; the rarest one that no
        // common word matches names the only pages that can hold the phrase.
        writeTimeLimit(query);
        query << "select (select count(*) from pages)";
        for (const std::string& pattern : patterns) {
            query << ", (select count(*) from words where word like " << mysqlpp::quote << pattern
                  << ")";
        }
        const mysqlpp::StoreQueryResult counted = query.store();
        query.reset();
        const mysqlpp::Row& counts = rowAt(counted, 0);
        std::vector<std::pair<int64_t, std::string>> byRows;
        for (size_t i = 0; i < patterns.size(); ++i) {
            byRows.emplace_back(leadingInteger(counts, i + 1), patterns[i]);
        }
        std::sort(byRows.begin(), byRows.end());
        const int64_t rowLimit = leadingInteger(counts, 0) / kPagesPerNarrowingRow;
        for (const auto& [rows, pattern] : byRows) {
            if (rows > rowLimit) break;
            writeTimeLimit(query);
            query << "select distinct page from words where word like " << mysqlpp::quote
                  << pattern;
            const std::vector<int64_t> pageIds = pageIdsOf(query.store());
            query.reset();
            // Page 0 holds the common words, which pages have no rows for.
            if (std::find(pageIds.begin(), pageIds.end(), 0) != pageIds.end()) continue;
            if (pageIds.empty()) {
                condition += " and false ";
            } else {
                condition = " id in " + idList(pageIds) + " and" + condition;
            }
            break;
        }
    }
    return {"select count(*) from pages where" + condition,
            "select id, name, url from pages where" + condition + " order by id", "", false};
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
        const SearchStatements statements =
            phrase ? phraseStatements(query) : wordStatements(query);
        bool listed = false;
        if (statements.countInListing) {
            // The range as any total past its end leaves it; the total the listing brings
            // shows whether the range stands as it is.
            const int32_t askedStart = start;
            const int32_t askedEnd = end;
            total = std::numeric_limits<int32_t>::max();
            clampRange();
            const int32_t listedStart = start;
            writeTimeLimit(query);
            query << statements.listing(start, end - start);
            rows = query.store();
            query.reset();
            start = askedStart;
            end = askedEnd;
            if (rows && rows.num_rows() > 0) {
                const mysqlpp::Row& first = rowAt(rows, 0);
                total = static_cast<int32_t>(leadingInteger(first, first.size() - 1));
                clampRange();
                listed = start == listedStart;
            }
        }
        if (!listed) {
            writeTimeLimit(query);
            query << statements.count;
            const mysqlpp::StoreQueryResult counted = query.store();
            query.reset();
            if (!counted) {
                writeClosingRule();
                return;
            }
            // The low 32 bits, as a count of stored rows would give them.
            total =
                counted.num_rows() == 0 ? 0 : static_cast<int32_t>(leadingInteger(counted[0], 0));
            clampRange();
            writeTimeLimit(query);
            query << statements.listing(start, end - start);
            rows = query.store();
        }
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
