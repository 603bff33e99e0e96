/*
 * Stores pages and their words with plain SQL that is executed at once, and reads both tables back
 * as text for comparison. A list import reads each named file and passes its text on to be
 * scanned; the pages row is then settled first, because the words rows need its id. Common words
 * are kept in memory as well as in the table, and the scan is given that memory, so they must be
 * loaded before the pages they should affect. Progress lines gather in one list, in the order the
 * pages were handled.
 */
#include "tests/support/ReferenceStore.h"

#include <fstream>
#include <sstream>

#include "db/ColumnText.h"
#include "front/Html.h"
#include "indexer/PageScanner.h"

namespace {

std::string storedUrl(const std::string& address) {
    const std::string url = "http://" + address;
    if (url.find("/index.html") == std::string::npos && url.find("/index.php") == std::string::npos) {
        return url;
    }
    return url.substr(0, url.rfind('/') + 1);
}

void run(mysqlpp::Connection& connection, const std::string& sql) {
    mysqlpp::Query query = connection.query(sql);
    query.execute();
}

}  // namespace

ReferenceStore::ReferenceStore(mysqlpp::Connection& connection, bool updateExisting)
    : connection(connection), updateExisting(updateExisting) {}

void ReferenceStore::loadCommonWords(const std::string& text) {
    run(connection, "Delete from words where page=0");
    std::istringstream words(text);
    std::string word;
    mysqlpp::Query query = connection.query();
    bool first = true;
    while (words >> word) {
        // The first word opens the statement and later ones add a tuple, so "the and" ends in
        // values ('the',0),('and',0). For blank text, first stays true and the unfinished
        // statement is not run.
        query << (first ? "Insert into words (word,page) values (" : ",(") << mysqlpp::quote << word
              << ",0)";
        commonWords.add(word);
        first = false;
    }
    if (!first) query.execute();
}

bool ReferenceStore::indexPage(const std::string& address, const std::string& pageText) {
    const ScannedPage page = scanPage(address, pageText, &commonWords);
    // Leaving here, before any statement runs, also guarantees that the words insert at the end
    // has at least one tuple.
    if (page.words.size() == 0) return false;
    std::string referers;
    for (size_t position = 0; position < page.links.size(); ++position) {
        // Each link is followed by a semicolon, the last one too: links a and b give "a;b;".
        referers += page.links.entry(position).word + ";";
    }
    const std::string url = storedUrl(page.address);
    const std::string shown = htmlEscape(url.substr(7));

    std::string pageId;
    // An empty pageId selects the insert below. Without updateExisting no lookup is made, so a
    // known url goes to the insert as well.
    if (updateExisting) {
        mysqlpp::Query lookup = connection.query();
        lookup << "Select id from pages where url=" << mysqlpp::quote << url;
        const mysqlpp::StoreQueryResult found = lookup.store();
        if (!found.empty()) pageId = columnText(found[0], 0);
    }
    if (!pageId.empty()) {
        mysqlpp::Query update = connection.query();
        update << "Update pages set name=" << mysqlpp::quote << page.name
               << ", filecontents=" << mysqlpp::quote << page.text << ",referers=" << mysqlpp::quote
               << referers << " where id=" << pageId;
        update.execute();
        lines.push_back("<font color=\"blue\">Updating page " + shown + "</font><br>");
        // The old rows must go before the new ones are written under the same id, or the counts of
        // both texts would stand together.
        run(connection, "Delete from words where page=" + pageId);
    } else {
        mysqlpp::Query insert = connection.query();
        insert << "Insert Into pages (name,url,filecontents,referers) values(" << mysqlpp::quote
               << page.name << "," << mysqlpp::quote << url << "," << mysqlpp::quote << page.text
               << "," << mysqlpp::quote << referers << ")";
        pageId = std::to_string(insert.execute().insert_id());
        lines.push_back("<font color=\"green\">Adding page " + shown + "</font><br>");
    }
    mysqlpp::Query words = connection.query();
    for (size_t position = 0; position < page.words.size(); ++position) {
        const WordEntry& entry = page.words.entry(position);
        words << (position == 0 ? "Insert into words (word,page,count) values (" : ",(")
              << mysqlpp::quote << entry.word << "," << pageId << "," << entry.count << ")";
    }
    words.execute();
    return true;
}

void ReferenceStore::importList(const std::string& directory, const std::string& listFileName) {
    std::ifstream list(directory + listFileName);
    std::string line;
    while (std::getline(list, line)) {
        // getline removes only the line feed, so a list with CRLF line ends would otherwise leave
        // a carriage return in the file name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string pageText;
        if (!readLowerCasedFile(directory + line, pageText)) {
            lines.push_back(htmlEscape(directory + line) + " failed to open");
            continue;
        }
        indexPage(line, pageText);
    }
}

std::vector<std::vector<std::string>> dumpIndexTables(mysqlpp::Connection& connection) {
    std::vector<std::vector<std::string>> table;
    // The literal in the first column tells which table a row came from once both are in one list.
    for (const char* sql : {"select 'pages',id,name,url,filecontents,referers from pages order by id",
                            "select 'words',id,word,page,count from words order by id"}) {
        mysqlpp::Query query = connection.query(sql);
        for (const mysqlpp::Row& row : query.store()) {
            std::vector<std::string> columns;
            for (size_t i = 0; i < row.size(); ++i) columns.push_back(columnText(row, i));
            table.push_back(columns);
        }
    }
    return table;
}
