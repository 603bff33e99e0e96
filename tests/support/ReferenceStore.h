#pragma once

#include <string>
#include <vector>

#include <mysql++/mysql++.h>

#include "indexer/WordTable.h"

// The page store's statements run one page at a time, each on its own, with no table lock and
// no batch: the reference that the rows of the program's imports and crawls are compared with.
// Written out here on purpose rather than calling the indexer, so that a change there shows.
class ReferenceStore {
public:
    ReferenceStore(mysqlpp::Connection& connection, bool updateExisting);  // not owned

    // Replaces the page-0 rows with the words of text, and leaves them out of later counts.
    void loadCommonWords(const std::string& text);
    // Scans and stores one page; its progress line goes to lines. False when nothing was stored.
    bool indexPage(const std::string& address, const std::string& pageText);
    // Every line of a list file of an import directory, in order.
    void importList(const std::string& directory, const std::string& listFileName);

    // The progress lines the program writes for what was stored so far.
    std::vector<std::string> lines;

private:
    mysqlpp::Connection& connection;
    bool updateExisting;
    WordTable commonWords;
};

// Every column of every row of pages and of words, each table in id order.
std::vector<std::vector<std::string>> dumpIndexTables(mysqlpp::Connection& connection);
