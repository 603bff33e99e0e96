#pragma once

#include <mysql++/mysql++.h>

// The statements that make the two tables. Both are MyISAM, latin1.
extern const char kCreateWordsTable[];
extern const char kCreatePagesTable[];

// Drops both tables if they exist and creates them again, empty.
void recreateTables(mysqlpp::Connection& connection);
