#pragma once

#include <cstddef>
#include <string>

#include <mysql++/mysql++.h>

// A column's value as its bytes, zero bytes included; the row must hold the column.
std::string columnText(const mysqlpp::Row& row, size_t column);
