#pragma once

#include <string>
#include <vector>

#include <mysql++/mysql++.h>

// The search as it ran when it stored every matching row: each word looked up with
// "select *" while narrowing, the final statement stored whole to count it and again with a
// LIMIT to list, and each listed word row's page looked up alone. Kept as the reference that
// the lean statements must answer the same as.

struct ListedRow {
    bool common = false;  // a common-word row (page 0): the page shows only its heading
    std::string count;    // the word row's count; empty for a phrase row
    int64_t page = 0;     // the word row's page, or the phrase row's id
    int64_t wordId = 0;   // the word row's id; 0 for a phrase row
    std::string id, name, url;  // the listed page's columns
};

// The rows the reference lists for searchText (a phrase search when it holds a double quote):
// every row when limit is empty, else the rows of " LIMIT " + limit, in the order the server
// gives them.
std::vector<ListedRow> storedRowSearch(mysqlpp::Connection& connection,
                                       const std::string& searchText,
                                       const std::string& limit = "");
