#include "db/Schema.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "db/Connection.h"

// clang-format off
const char kCreateWordsTable[] =
    "CREATE TABLE `words` ( `id` int(10) unsigned NOT NULL auto_increment,"
    "`word` varchar(45) NOT NULL default '', `page` int(10) unsigned NOT NULL default '0', "
    "`count` int(10) unsigned NOT NULL default '0',  PRIMARY KEY  (`id`,`page`),  "
    "KEY `WordIndex` (`word`)) ENGINE=MyISAM DEFAULT CHARSET=latin1 ";
const char kCreatePagesTable[] =
    "CREATE TABLE `pages` (`id` int(10) unsigned NOT NULL auto_increment,  "
    "`name` varchar(200) NOT NULL default '',  `url` varchar(200) NOT NULL default '',  "
    "`filecontents` longtext NOT NULL,  `referers` longtext NOT NULL,  PRIMARY KEY  (`id`),  "
    "KEY `URL` (`url`)) ENGINE=MyISAM DEFAULT CHARSET=latin1";
const char kCreateValidatorsTable[] =
    "CREATE TABLE `validators` (`url` varchar(200) NOT NULL default '',  "
    "`lastmodified` varbinary(1024) NOT NULL default '',  "
    "`etag` varbinary(1024) NOT NULL default '',  "
    "`fetched` bigint NOT NULL default '0',  `address` varbinary(2048) NOT NULL default '',  "
    "PRIMARY KEY  (`url`)) ENGINE=MyISAM DEFAULT CHARSET=latin1";
const char kCreatePageTextsTable[] =
    "CREATE TABLE `pagetexts` (`page` int(10) unsigned NOT NULL,  `text` mediumtext NOT NULL,  "
    "PRIMARY KEY  (`page`)) ENGINE=MyISAM DEFAULT CHARSET=latin1";
const char kAddRankIndex[] = "alter table words add key RankIndex (word, count desc, page, id)";
const char kCreateVocabularyTable[] =
    "CREATE TABLE `vocabulary` (`word` varchar(45) NOT NULL, `reversed` varchar(45) NOT NULL, "
    "`cut` tinyint AS (char_length(`word`) >= 45) VIRTUAL, PRIMARY KEY (`word`), "
    "KEY `ReversedIndex` (`reversed`), KEY `CutIndex` (`cut`)) ENGINE=MyISAM DEFAULT "
    "CHARSET=latin1";
const char kCreatePositionsTable[] =
    "CREATE TABLE `positions` (`word` varchar(45) NOT NULL, `page` int(10) unsigned NOT NULL, "
    "`places` longblob NOT NULL, PRIMARY KEY (`word`,`page`)) ENGINE=MyISAM "
    "DEFAULT CHARSET=latin1";
const char kInsertPositionsMarker[] =
    "insert ignore into `positions` (word,page,places) values ('',0,'')";
const char kCreatePageCountTable[] =
    "CREATE TABLE `pagecount` (`pages` bigint NOT NULL) ENGINE=MyISAM DEFAULT CHARSET=latin1";
const char kReadPageCount[] =
    "select (select if(count(*)=1, min(pages), null) from pagecount), (select 1 from pages limit 0)";
// clang-format on

std::string withEngine(const char* statement, const std::string& engine) {
    std::string changed = statement;
    const std::string described = "ENGINE=MyISAM";
    changed.replace(changed.find(described), described.size(), "ENGINE=" + engine);
    return changed;
}

namespace {

// Bytes the word columns hold: the connection sends latin1, one byte a character.
const size_t kWordColumnLength = 45;

void run(mysqlpp::Query& query, const std::string& statement) {
    query << statement;
    query.execute();
    query.reset();
}

// Whether the database holds the table of page texts.
bool pageTextsExist(mysqlpp::Query& query) {
    query << "select count(*) from information_schema.tables where table_schema=database() "
             "and table_name='pagetexts'";
    const mysqlpp::StoreQueryResult found = query.store();
    query.reset();
    return rowCount(found) == 1 && static_cast<int>(rowAt(found, 0)[0]) == 1;
}

// How many of the named tables ("'a','b'") the database holds, counting only those on an engine
// with transactions when asked; 0 without a connection or an answer.
enum class Engine { Any, Transactional };
int storedTables(mysqlpp::Connection& connection, const char* names, Engine engine) {
    if (!connection.connected()) return 0;
    try {
        mysqlpp::Query query = connection.query();
        const bool transactional = engine == Engine::Transactional;
        query << "select count(*) from information_schema.tables t"
              << (transactional ? " join information_schema.engines e on e.engine=t.engine" : "")
              << " where t.table_schema=database() and t.table_name in (" << names << ")"
              << (transactional ? " and e.transactions='YES'" : "");
        const mysqlpp::StoreQueryResult result = query.store();
        return rowCount(result) == 1 ? static_cast<int>(rowAt(result, 0)[0]) : 0;
    } catch (const mysqlpp::BadQuery&) {
        return 0;
    }
}

// The names of the counter's triggers on a pages table: one pair or the other, as trigger names
// are unique in a database and the new table's pair is made while the old table has its own.
const char* const kPageCountTriggers[][2] = {{"pagecount_added_a", "pagecount_removed_a"},
                                             {"pagecount_added_b", "pagecount_removed_b"}};

// Gives the table the triggers that keep `pagecount` equal to its rows, in the statement that
// adds or removes them. The handler lets the rows change once the counter has gone (Clear
// Database under an operator's schema drops it, and the count is then read from the table).
// False when the server refused them (a user without the right to make triggers where the
// binary log is on); none is left then.
bool addPageCountTriggers(mysqlpp::Query& query, const std::string& table) {
    query << "select count(*) from information_schema.triggers where trigger_schema=database() "
             "and trigger_name='" << kPageCountTriggers[0][0] << "'";
    const mysqlpp::StoreQueryResult found = query.store();
    query.reset();
    const auto& names =
        kPageCountTriggers[rowCount(found) == 1 && static_cast<int>(rowAt(found, 0)[0]) == 1];
    size_t made = 0;
    try {
        for (const auto& [name, event, change] :
             {std::tuple{names[0], "insert", "+1"}, std::tuple{names[1], "delete", "-1"}}) {
            run(query, std::string("create trigger ") + name + " after " + event + " on " + table +
                           " for each row begin declare continue handler for 1146 begin end; "
                           "update pagecount set pages=pages" + change + "; end");
            ++made;
        }
    } catch (const mysqlpp::BadQuery&) {
        query.reset();
        for (size_t i = 0; i < made; ++i) run(query, std::string("drop trigger ") + names[i]);
        return false;
    }
    return true;
}

// Drops the counter's triggers where a table has them. Only those that exist: where the binary
// log is on, dropping one needs the right that making one does.
void dropPageCountTriggers(mysqlpp::Query& query) {
    query << "select trigger_name from information_schema.triggers where "
             "trigger_schema=database() and trigger_name in (";
    const char* separator = "";
    for (const auto& names : kPageCountTriggers) {
        for (const char* name : names) {
            query << separator << "'" << name << "'";
            separator = ",";
        }
    }
    query << ")";
    const mysqlpp::StoreQueryResult found = query.store();
    query.reset();
    for (int32_t row = 0; row < rowCount(found); ++row) {
        run(query, "drop trigger " + std::string(rowAt(found, row)[0].c_str()));
    }
}

// A create statement for the table under another name.
std::string renamed(std::string statement, const std::string& from, const std::string& to) {
    const std::string quoted = "`" + from + "`";
    statement.replace(statement.find(quoted), quoted.size(), "`" + to + "`");
    return statement;
}

}  // namespace

bool tablesAreTransactional(mysqlpp::Connection& connection) {
    return storedTables(connection, "'pages','words'", Engine::Transactional) == 2;
}

bool vocabularyExists(mysqlpp::Connection& connection) {
    return storedTables(connection, "'vocabulary'", Engine::Any) == 1;
}

bool positionsExist(mysqlpp::Connection& connection) {
    return storedTables(connection, "'positions'", Engine::Any) == 1;
}

bool positionsTransactional(mysqlpp::Connection& connection) {
    return storedTables(connection, "'positions'", Engine::Transactional) == 1;
}

std::string encodePlaces(const std::vector<uint32_t>& places) {
    std::string bytes;
    uint32_t before = 0;
    bool first = true;
    for (const uint32_t place : places) {
        uint64_t gap = first ? uint64_t{place} + 1 : uint64_t{place} - before;
        first = false;
        before = place;
        while (gap >= 0x80) {
            bytes += static_cast<char>(0x80 | (gap & 0x7F));
            gap >>= 7;
        }
        bytes += static_cast<char>(gap);
    }
    return bytes;
}

std::vector<uint32_t> decodePlaces(const std::string& bytes) {
    std::vector<uint32_t> places;
    uint64_t place = 0;
    uint64_t gap = 0;
    int shift = 0;
    bool first = true;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (shift > 35) break;
        gap |= uint64_t{byte & 0x7Fu} << shift;
        if (byte & 0x80) {
            shift += 7;
            continue;
        }
        if (gap == 0) break;
        place = first ? gap - 1 : place + gap;
        first = false;
        if (place > 0xFFFFFFFFu) break;
        places.push_back(static_cast<uint32_t>(place));
        gap = 0;
        shift = 0;
    }
    return places;
}

int64_t storedPageCount(mysqlpp::Connection& connection) {
    mysqlpp::Query query = queryOn(connection);
    try {
        query << kReadPageCount;
        const mysqlpp::StoreQueryResult counted = query.store();
        query.reset();
        if (rowCount(counted) == 1 && !rowAt(counted, 0)[0].is_null()) {
            return static_cast<int64_t>(rowAt(counted, 0)[0]);
        }
    } catch (const mysqlpp::BadQuery& error) {
        if (error.errnum() != kNoSuchTableError) throw;
        query.reset();
    }
    query << "select count(*) from pages";
    const mysqlpp::StoreQueryResult counted = query.store();
    return rowCount(counted) == 1 ? static_cast<int64_t>(rowAt(counted, 0)[0]) : 0;
}

std::string vocabularyWord(const std::string& word) {
    return word.substr(0, kWordColumnLength);
}

std::string reversedText(std::string text) {
    std::reverse(text.begin(), text.end());
    return text;
}

void recreateTables(mysqlpp::Connection& connection, bool rankIndex, const std::string& engine,
                    PageTexts texts, bool positions) {
    mysqlpp::Query query = connection.query();
    // Before the index tables: a reset that dies after it leaves no text under a reused id.
    if (texts == PageTexts::Kept) {
        run(query, "drop table if exists pagetexts");
    } else if (pageTextsExist(query)) {
        // A table left from a time the texts were kept: it goes, as its page ids would name
        // other pages once the texts are kept again.
        run(query, "drop table pagetexts");
    }
    // Places are only complete where a page and its places are one transaction.
    std::string lowerEngine = engine;
    std::transform(lowerEngine.begin(), lowerEngine.end(), lowerEngine.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool withPositions = positions && lowerEngine == "innodb";
    // The count of pages is kept where it changes in the transaction that changes the pages; on
    // MyISAM the table itself answers a count at once.
    bool withPageCount = lowerEngine == "innodb";
    // The new tables are made beside the old ones and take their place in one RENAME, which the
    // server carries out whole or not at all, also when it dies meanwhile: the index is then the
    // old one or the new empty one, never one table of each or a table missing. Tables a reset
    // that died left behind go first.
    run(query, "drop table if exists vornik_new_pages, vornik_new_words, vornik_new_vocabulary, "
               "vornik_new_positions, vornik_new_pagecount, vornik_old_pages, vornik_old_words, "
               "vornik_old_vocabulary, vornik_old_positions, vornik_old_pagecount");
    run(query, renamed(withEngine(kCreateWordsTable, engine), "words", "vornik_new_words"));
    run(query, renamed(withEngine(kCreatePagesTable, engine), "pages", "vornik_new_pages"));
    run(query, renamed(withEngine(kCreateVocabularyTable, engine), "vocabulary",
                       "vornik_new_vocabulary"));
    if (withPositions) {
        run(query, renamed(withEngine(kCreatePositionsTable, engine), "positions",
                           "vornik_new_positions"));
        run(query, renamed(kInsertPositionsMarker, "positions", "vornik_new_positions"));
    }
    if (withPageCount) {
        run(query, renamed(withEngine(kCreatePageCountTable, engine), "pagecount",
                           "vornik_new_pagecount"));
        run(query, "insert into vornik_new_pagecount (pages) values (0)");
        withPageCount = addPageCountTriggers(query, "vornik_new_pages");
        if (!withPageCount) run(query, "drop table vornik_new_pagecount");
    }
    if (rankIndex) {
        // The rank index begins with the word, so it serves every lookup the word index serves:
        // without the word index each stored word changes one index fewer.
        const std::string addIndex = kAddRankIndex;
        const std::string table = "alter table words";
        run(query, "alter table vornik_new_words drop key WordIndex," +
                       addIndex.substr(table.size()));
    }
    query << "select count(*) from information_schema.tables where table_schema=database() and "
             "table_name in ('pages','words')";
    const mysqlpp::StoreQueryResult existing = query.store();
    query.reset();
    // Tables made before the vocabulary lack it: the new one then comes in beside the others.
    const bool vocabularyToSwap = vocabularyExists(connection);
    const bool positionsToSwap = positionsExist(connection);
    const bool pageCountToSwap = storedTables(connection, "'pagecount'", Engine::Any) == 1;
    if (rowCount(existing) == 1 && static_cast<int>(rowAt(existing, 0)[0]) == 2) {
        std::string renames = "rename table pages to vornik_old_pages, vornik_new_pages to pages, "
                              "words to vornik_old_words, vornik_new_words to words, ";
        if (vocabularyToSwap) renames += "vocabulary to vornik_old_vocabulary, ";
        renames += "vornik_new_vocabulary to vocabulary";
        if (positionsToSwap) renames += ", positions to vornik_old_positions";
        if (withPositions) renames += ", vornik_new_positions to positions";
        if (pageCountToSwap) renames += ", pagecount to vornik_old_pagecount";
        if (withPageCount) renames += ", vornik_new_pagecount to pagecount";
        run(query, renames);
        run(query, std::string("drop table vornik_old_pages, vornik_old_words") +
                       (vocabularyToSwap ? ", vornik_old_vocabulary" : "") +
                       (positionsToSwap ? ", vornik_old_positions" : "") +
                       (pageCountToSwap ? ", vornik_old_pagecount" : ""));
    } else {
        // From any other state (a table missing) every table is made.
        run(query, "drop table if exists pages, words, vocabulary, positions, pagecount");
        run(query, std::string("rename table vornik_new_pages to pages, vornik_new_words to words, "
                               "vornik_new_vocabulary to vocabulary") +
                       (withPositions ? ", vornik_new_positions to positions" : "") +
                       (withPageCount ? ", vornik_new_pagecount to pagecount" : ""));
    }
    // Validators of pages no longer stored only cost a re-crawl a full fetch, so this table need
    // not change in the same step as the other two.
    run(query, "drop table if exists validators");
    run(query, withEngine(kCreateValidatorsTable, engine));
    if (texts == PageTexts::Kept) run(query, withEngine(kCreatePageTextsTable, engine));
}

void emptyTables(mysqlpp::Connection& connection, PageTexts texts) {
    mysqlpp::Query query = connection.query();
    // First: TRUNCATE passes the triggers by, so from here on the count is read from the table.
    // A counter left from tables the program made goes with its triggers.
    run(query, "drop table if exists pagecount");
    dropPageCountTriggers(query);
    // First, and without its mark: places of pages that are still there are never missing from
    // a table that says it is complete.
    const bool positions = positionsExist(connection);
    if (positions) run(query, "truncate table positions");
    // TRUNCATE, not DELETE: the ids start at 1 again, as after the tables are made anew.
    for (const char* statement : {"truncate table pages", "truncate table words"}) {
        run(query, statement);
    }
    query << "select count(*) from information_schema.tables where table_schema=database() and "
             "table_name='validators'";
    const mysqlpp::StoreQueryResult validators = query.store();
    query.reset();
    if (rowCount(validators) == 1 && static_cast<int>(rowAt(validators, 0)[0]) == 1) {
        run(query, "truncate table validators");
    }
    // No page is left, so every page stored from now on has its places.
    if (positions && positionsTransactional(connection)) run(query, kInsertPositionsMarker);
    // Texts left from a time they were kept are emptied too: their page ids would name other
    // pages once they are kept again.
    if (texts == PageTexts::Kept || pageTextsExist(query)) run(query, "truncate table pagetexts");
    // Last: a vocabulary may hold words no row has, never lack a word that one has.
    if (vocabularyExists(connection)) {
        query << "truncate table vocabulary";
        query.execute();
    }
}
