#include "db/Schema.h"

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
const char kAddRankIndex[] = "alter table words add key RankIndex (word, count, page, id)";
// clang-format on

std::string withEngine(const char* statement, const std::string& engine) {
    std::string changed = statement;
    const std::string described = "ENGINE=MyISAM";
    changed.replace(changed.find(described), described.size(), "ENGINE=" + engine);
    return changed;
}

void recreateTables(mysqlpp::Connection& connection, bool rankIndex, const std::string& engine) {
    mysqlpp::Query query = connection.query();
    // "if exists", so a reset from any state (a table missing, a reset that stopped half-way)
    // ends with both tables made.
    for (const std::string& statement :
         {std::string("drop table if exists pages"), std::string("drop table if exists words"),
          withEngine(kCreateWordsTable, engine), withEngine(kCreatePagesTable, engine)}) {
        query << statement;
        query.execute();
        query.reset();
    }
    if (rankIndex) {
        query << kAddRankIndex;
        query.execute();
    }
}

void emptyTables(mysqlpp::Connection& connection) {
    mysqlpp::Query query = connection.query();
    // TRUNCATE, not DELETE: the ids start at 1 again, as after the tables are made anew.
    for (const char* statement : {"truncate table pages", "truncate table words"}) {
        query << statement;
        query.execute();
        query.reset();
    }
}
