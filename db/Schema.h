#pragma once

#include <string>

#include <mysql++/mysql++.h>

// The statements that make the two tables as MyISAM, latin1.
extern const char kCreateWordsTable[];
extern const char kCreatePagesTable[];
// One of them with another engine ("InnoDB" or "MyISAM") in place of MyISAM.
std::string withEngine(const char* statement, const std::string& engine);
// A second index on `words` that holds every column a search reads of a word's rows, in the
// order it ranks them: a search then reads the index alone instead of one data row per match.
extern const char kAddRankIndex[];
// The distinct words of `words`, each beside its bytes in reverse order, so that a pattern that
// begins with "%" is a range of an index too. A word may stay after its last row goes.
extern const char kCreateVocabularyTable[];

// Whether both index tables use an engine with transactions; false when that cannot be read.
bool tablesAreTransactional(mysqlpp::Connection& connection);
// Whether the database holds the vocabulary table; false when that cannot be read.
bool vocabularyExists(mysqlpp::Connection& connection);
// A word as the vocabulary stores it: cut to the length of the word column, as `words` cuts it.
std::string vocabularyWord(const std::string& word);
// The bytes of text in reverse order.
std::string reversedText(std::string text);

// Replaces both tables and the vocabulary (or makes them where missing) with empty ones of the
// given engine, in one step that a dying server either finished or never began. With rankIndex,
// `words` also gets the index kRankIndex adds.
void recreateTables(mysqlpp::Connection& connection, bool rankIndex = false,
                    const std::string& engine = "MyISAM");

// Empties both tables, and the vocabulary where there is one, and keeps their definitions,
// whatever engine or partitioning an operator gave them; a missing `pages` or `words` fails the
// statement (the operator owns the schema).
void emptyTables(mysqlpp::Connection& connection);
