#pragma once

#include <mysql++/mysql++.h>

// What links a listed page whose name is at most one character long.
enum class ShortName { Kept, ReplacedByUrl };

// One listed page: a pages row with id, name and url at positions 0, 1 and 2; a short name is
// kept or replaced by the url as the link text.
void writePageEntry(const mysqlpp::Row& row, ShortName shortName);
