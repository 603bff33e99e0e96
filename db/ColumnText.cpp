/*
 * Copies by length, because a C-string copy stops at a zero byte.
 */
#include "db/ColumnText.h"

std::string columnText(const mysqlpp::Row& row, size_t column) {
    const mysqlpp::String& value = row[column];
    return std::string(value.data(), value.length());
}
