#pragma once

#include <mysql++/mysql++.h>

// The statements that make the two tables. Both are MyISAM, latin1.
extern const char kCreateWordsTable[];
extern const char kCreatePagesTable[];
// A second index on `words` that holds every column a search reads of a word's rows, in the
// order it ranks them: a search then reads the index alone instead of one data row per match.
extern const char kAddRankIndex[];

// Drops both tables if they exist and creates them again, empty. With rankIndex, `words` also
// gets the index kRankIndex adds.
void recreateTables(mysqlpp::Connection& connection, bool rankIndex = false);

// Empties both tables and keeps their definitions, whatever engine or partitioning an operator
// gave them; a table that is missing fails the statement (the operator owns the schema).
void emptyTables(mysqlpp::Connection& connection);
