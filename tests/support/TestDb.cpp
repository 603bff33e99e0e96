/*
 * Gives tests one open connection to the database, with helpers to reset tables, run statements
 * and read results as text. Construction opens the connection and the other methods share it. The
 * two row-adding helpers do more than insert: they also adjust the positions and vocabulary tables
 * where those exist, so that hand-made rows do not leave them out of step.
 */
#include "tests/support/TestDb.h"

#include <stdexcept>

#include "db/ColumnText.h"
#include "db/Connection.h"
#include "db/Settings.h"
#include "db/Schema.h"

TestDb::TestDb() {
    try {
        conn = openConnection(readSettings());
    } catch (const std::exception& error) {
        // The original message is kept at the end, so the cause, such as a bad setting, still
        // shows behind the advice.
        throw std::runtime_error(
            std::string("cannot reach the test database (start it with scripts/db.sh start DIR "
                        "and set VORNIK_CONFIG=DIR/vornik.conf, as scripts/test.sh does): ") +
            error.what());
    }
}

void TestDb::recreateTables() {
    recreateTables(processSettings().tableEngine);
}

// The leading :: in the call reaches the free function; without it the name would find only the
// member overloads.
void TestDb::recreateTables(const std::string& engine) {
    ::recreateTables(*conn, false, engine);
}

void TestDb::execute(const std::string& sql) {
    mysqlpp::Query query = conn->query(sql);
    query.execute();
}

std::vector<std::vector<std::string>> TestDb::rows(const std::string& sql) {
    mysqlpp::Query query = conn->query(sql);
    const mysqlpp::StoreQueryResult result = query.store();
    std::vector<std::vector<std::string>> table;
    for (const mysqlpp::Row& row : result) {
        std::vector<std::string> columns;
        for (size_t i = 0; i < row.size(); ++i) columns.push_back(columnText(row, i));
        table.push_back(columns);
    }
    return table;
}

std::string TestDb::value(const std::string& sql) {
    const auto table = rows(sql);
    // Refusing anything but one row with one column keeps a query that matches nothing, or too
    // much, from passing as a value.
    if (table.size() != 1 || table[0].size() != 1) {
        throw std::runtime_error("expected one value from: " + sql);
    }
    return table[0][0];
}

int32_t TestDb::addPage(const std::string& name, const std::string& url,
                        const std::string& filecontents, const std::string& referers) {
    mysqlpp::Query query = conn->query();
    query << "insert into pages (name,url,filecontents,referers) values (" << mysqlpp::quote
          << name << "," << mysqlpp::quote << url << "," << mysqlpp::quote << filecontents << ","
          << mysqlpp::quote << referers << ")";
    const auto id = static_cast<int32_t>(query.execute().insert_id());
    // A page made by hand has no word places: the table no longer holds every page's.
    if (positionsExist(*conn)) {
        // Only the rows of page 0 go; places stored for other pages stay. The reset clears the
        // insert's text before the query is used again.
        query.reset();
        query << "delete from positions where page=0";
        query.execute();
    }
    return id;
}

void TestDb::addWord(const std::string& word, int32_t page, int32_t count) {
    mysqlpp::Query query = conn->query();
    query << "insert into words (word,page,count) values (" << mysqlpp::quote << word << ","
          << page << "," << count << ")";
    query.execute();
    // As the indexer keeps it, where the tables have it.
    if (vocabularyExists(*conn)) {
        query.reset();
        // The words row keeps the word as given, while the vocabulary takes the form
        // vocabularyWord returns. The reversed text is made from that same form, so both columns
        // agree.
        const std::string stored = vocabularyWord(word);
        // The same word may be added for several pages; "ignore" lets a repeat that breaks a
        // unique key pass without an error.
        query << "insert ignore into vocabulary (word,reversed) values (" << mysqlpp::quote
              << stored << "," << mysqlpp::quote << reversedText(stored) << ")";
        query.execute();
    }
}
