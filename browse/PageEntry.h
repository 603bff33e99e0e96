#pragma once

#include <mysql++/mysql++.h>

// One listed page: a pages row with id, name and url at positions 0, 1 and 2. With
// `urlForShortName`, a name of at most one character is replaced by the url as the link text.
void writePageEntry(const mysqlpp::Row& row, bool urlForShortName);
