#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mysql++/mysql++.h>

// The statements that make the two tables as MyISAM, latin1.
extern const char kCreateWordsTable[];
extern const char kCreatePagesTable[];
// The table of each page's readable text, kept while excerpts are on.
extern const char kCreatePageTextsTable[];
// One of them with another engine ("InnoDB" or "MyISAM") in place of MyISAM.
std::string withEngine(const char* statement, const std::string& engine);
// The statement that makes the validators table (MyISAM, latin1): the Last-Modified and ETag of
// each page's last fetch, when that fetch was (seconds since 1970) and the address it fetched
// (the stored url may name a directory in place of its index page), by the page's url, so that a
// re-crawl can ask the server whether the page changed.
extern const char kCreateValidatorsTable[];
// The longest validator kept; a longer one is not stored.
constexpr size_t kMaxValidatorBytes = 1024;
// The longest fetched address kept; a page with a longer one is fetched at its stored url.
constexpr size_t kMaxFetchedAddressBytes = 2048;

// An index on `words` that holds every column a search reads of a word's rows, in the order it
// ranks them: a search then reads the index alone instead of one data row per match. It begins
// with the word, so the tables Clear Database makes have it in place of WordIndex.
extern const char kAddRankIndex[];
// The distinct words of `words`, each beside its bytes in reverse order, so that a pattern that
// begins with "%" is a range of an index too. A word may stay after its last row goes.
extern const char kCreateVocabularyTable[];

// Each word of each page's text, common words included, with the places it stands at in the
// page's word sequence (from 0), encoded by encodePlaces; keyed by word, then page. Made only
// with a fresh set of tables on an engine with transactions, where a page, its words and its
// places are committed together, and it then holds the row kInsertPositionsMarker adds: without
// that row some stored page may lack its places.
extern const char kCreatePositionsTable[];
// The row that says every stored page has its places: word '' on page 0.
extern const char kInsertPositionsMarker[];
// The places of one word on a page, ascending, as the table stores them: each as its distance
// from the one before (the first as its place plus one) in 7-bit groups, low first, the high bit
// set on all but the last; no byte is ever zero.
std::string encodePlaces(const std::vector<uint32_t>& places);
// The places encodePlaces wrote; bytes after a cut-off number are ignored.
std::vector<uint32_t> decodePlaces(const std::string& bytes);

// One row, the number of rows of `pages`, which two triggers on `pages` keep up to date in the
// statements that add or remove them, so that a page showing the count need not count every
// row. Made only with a fresh set of tables on an engine with transactions; without the table
// (tables made before it, an operator's schema, MyISAM) the pages are counted.
extern const char kCreatePageCountTable[];
// The statement that reads the counter: one row, the count first, NULL unless the table holds
// one row; it names `pages` too, so that it fails as counting them would where it is missing.
extern const char kReadPageCount[];
// The server's error number for a table that does not exist.
constexpr unsigned int kNoSuchTableError = 1146;
// The server's error number for a column that does not exist.
constexpr unsigned int kNoSuchColumnError = 1054;

// Whether the readable texts of pages are kept beside the index tables.
enum class PageTexts { None, Kept };

// Whether both index tables use an engine with transactions; false when that cannot be read.
bool tablesAreTransactional(mysqlpp::Connection& connection);
// Whether the database holds the vocabulary table; false when that cannot be read.
bool vocabularyExists(mysqlpp::Connection& connection);
// Whether the database holds the table of word places; false when that cannot be read.
bool positionsExist(mysqlpp::Connection& connection);
// Whether the database holds the table of word places on an engine with transactions.
bool positionsTransactional(mysqlpp::Connection& connection);
// How many pages are stored: the counter where there is one, the rows of `pages` otherwise.
// Throws the statement's failure.
int64_t storedPageCount(mysqlpp::Connection& connection);
// A word as the vocabulary stores it: cut to the length of the word column, as `words` cuts it.
std::string vocabularyWord(const std::string& word);
// The bytes of text in reverse order.
std::string reversedText(std::string text);

// Replaces both tables and the vocabulary (or makes them where missing) with empty ones of the
// given engine, in one step that a dying server either finished or never began, then the
// validators table likewise. With rankIndex, `words` has the index kAddRankIndex adds in place
// of WordIndex. With positions and an engine with transactions, the table of word places comes
// in the same step, marked complete; otherwise a table of places left from before goes in it.
// On InnoDB the counter of pages comes in the same step, where the server lets the user make
// its triggers.
// `pagetexts` goes first, whatever texts says (its page ids would name other pages), and is made
// anew, empty, when they are kept.
void recreateTables(mysqlpp::Connection& connection, bool rankIndex = false,
                    const std::string& engine = "MyISAM", PageTexts texts = PageTexts::None,
                    bool positions = true);

// Empties both tables, the vocabulary where there is one, and `pagetexts` when texts are kept or
// it is there, and keeps their definitions, whatever engine or partitioning an operator gave
// them; a missing `pages` or `words` fails the statement (the operator owns the schema). The
// validators table is emptied too when the operator made it; it may be missing. A table of word
// places is emptied first and marked complete only once the pages are gone.
void emptyTables(mysqlpp::Connection& connection, PageTexts texts = PageTexts::None);
