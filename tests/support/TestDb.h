#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mysql++/mysql++.h>

// The private test database, reached with the settings the program itself reads (VORNIK_CONFIG).
// Construction fails with a message naming scripts/db.sh when the database is not running.
class TestDb {
public:
    TestDb();

    mysqlpp::Connection& connection() { return *conn; }

    // Drops and creates both tables, empty, with the engine of the table_engine setting or the
    // one named ("InnoDB", "MyISAM").
    void recreateTables();
    void recreateTables(const std::string& engine);
    void execute(const std::string& sql);
    // Every row of a select, each column as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // One value of a select that returns one row and column.
    std::string value(const std::string& sql);

    // Stores a page row and returns its id; the word places, made by the indexer alone, lose
    // their mark of being complete.
    int32_t addPage(const std::string& name, const std::string& url,
                    const std::string& filecontents = "", const std::string& referers = "");
    // Stores a words row, and its word in the vocabulary where there is one.
    void addWord(const std::string& word, int32_t page, int32_t count);

private:
    std::unique_ptr<mysqlpp::Connection> conn;
};
