/*
 * Runs a search with whole-row selects and turns the result into listed rows. A double quote in
 * the text chooses the phrase path, which matches page contents directly; otherwise the word path
 * narrows the pages word by word. That narrowing executes its own lookups but leaves the final
 * statement unexecuted in the shared query, so that the caller can add a limit before running it.
 */
#include "tests/support/StoredRowSearch.h"

#include <algorithm>
#include <stdexcept>

#include "db/ColumnText.h"
#include "search/SearchText.h"

namespace {

void writeWordStatement(mysqlpp::Query& query, const std::string& token,
                        const std::vector<int64_t>& pageIds, bool matchNothing) {
    query << "select * from words where "
          << " word like " << mysqlpp::quote << token << " ";
    // An empty id list alone means no restriction, as for the first word. This flag is needed to
    // tell that apart from a narrowing that left no page.
    if (matchNothing) {
        query << " and false ";
    } else if (!pageIds.empty()) {
        std::vector<int64_t> listed = pageIds;
        std::sort(listed.begin(), listed.end());
        // unique removes only neighbouring duplicates, hence the sort first. Rows arrive by count,
        // so pages 7, 3, 7 become "in (3,7)".
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        const char* separator = "";
        query << " and page in (";
        for (const int64_t pageId : listed) {
            query << separator << pageId;
            separator = ",";
        }
        query << ") ";
    }
    query << " order by count desc ";
}

void buildWordQuery(mysqlpp::Query& query, const std::string& searchText) {
    // This opening serves the one-word form only; with several words the query is reset before
    // each statement.
    query << "Select * from words where ";
    const std::string normalized = normalizeSearchText(searchText);
    if (normalized.find(' ') == std::string::npos) {
        query << " word like " << mysqlpp::quote << normalized << " order by count desc ";
        return;
    }
    const std::vector<std::string> tokens = searchTokens(normalized);
    // Text that yields no tokens is treated like words without a shared page, so the final
    // statement matches nothing.
    bool noCommonPage = tokens.empty();
    std::vector<int64_t> pageIds;
    // For "red fox", with red on pages 4 and 9 and fox on 9 and 12, the first pass keeps 4 and 9
    // and the second keeps 9. The final statement then selects the fox rows of page 9, so the
    // listed counts are those of the last word.
    for (size_t i = 0; i < tokens.size() && !noCommonPage; ++i) {
        query.reset();
        writeWordStatement(query, tokens[i], pageIds, false);
        const mysqlpp::StoreQueryResult result = query.store();
        pageIds.clear();
        for (const mysqlpp::Row& row : result) pageIds.push_back(std::stoll(columnText(row, 2)));
        noCommonPage = pageIds.empty();
    }
    query.reset();
    writeWordStatement(query, tokens.empty() ? std::string() : tokens.back(), pageIds,
                       noCommonPage);
}

}  // namespace

std::vector<ListedRow> storedRowSearch(mysqlpp::Connection& connection,
                                       const std::string& searchText, const std::string& limit) {
    const bool phrase = searchText.find('"') != std::string::npos;
    mysqlpp::Query query = connection.query();
    if (phrase) {
        query << "Select * from pages where "
              << " filecontents like '%" << normalizeSearchText(searchText) << "%' ";
    } else {
        buildWordQuery(query, searchText);
    }
    // The limit touches the final statement alone; the narrowing lookups have already run over all
    // their rows.
    if (!limit.empty()) query << " LIMIT " << limit;
    const mysqlpp::StoreQueryResult result = query.store();
    std::vector<ListedRow> rows;
    for (const mysqlpp::Row& row : result) {
        ListedRow listed;
        if (phrase) {
            listed.page = std::stoll(columnText(row, 0));
            listed.id = columnText(row, 0);
            listed.name = columnText(row, 1);
            listed.url = columnText(row, 2);
        } else {
            listed.wordId = std::stoll(columnText(row, 0));
            listed.page = std::stoll(columnText(row, 2));
            listed.count = columnText(row, 3);
            listed.common = listed.page == 0;
            // Page 0 marks a common word and stands for no stored page, so there is nothing to
            // look up.
            if (!listed.common) {
                mysqlpp::Query lookUp = connection.query();
                lookUp << "select * from pages where id=" << listed.page;
                const mysqlpp::StoreQueryResult page = lookUp.store();
                // A words row whose page is gone ends the whole search with an exception instead
                // of giving a shorter list.
                if (page.num_rows() == 0) throw std::runtime_error("end of results");
                listed.id = columnText(page[0], 0);
                listed.name = columnText(page[0], 1);
                listed.url = columnText(page[0], 2);
            }
        }
        rows.push_back(listed);
    }
    return rows;
}
