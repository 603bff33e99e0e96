#pragma once

#include <mysql++/mysql++.h>

// The statements that make the two tables. Both are MyISAM, latin1.
extern const char kCreateWordsTable[];
extern const char kCreatePagesTable[];

// Drops both tables if they exist and creates them again, empty.
void recreateTables(mysqlpp::Connection& connection);

// Empties both tables and keeps their definitions, whatever engine or partitioning an operator
// gave them; a table that is missing fails the statement (the operator owns the schema).
void emptyTables(mysqlpp::Connection& connection);
