// With manage_schema = no the reset empties tables an operator made, whatever their engine or
// partitioning, and leaves their definitions alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/Schema.h"
#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class OperatorSchemaTest : public testing::Test {
protected:
    void TearDown() override { db.recreateTables(); }

    static CgiRequest withSchemaLeftAlone(const std::string& query) {
        CgiRequest request;
        request.query = query;
        request.environment = {{"VORNIK_MANAGE_SCHEMA", "no"},
                               {"VORNIK_IMPORT_DIR", fixturesDirectory() + "/indexer/site/"}};
        return request;
    }

    std::string definition(const std::string& table) {
        return db.rows("show create table " + table).at(0).at(1);
    }

    TestDb db;
};

}  // namespace

TEST_F(OperatorSchemaTest, ResetEmptiesTheTablesAndKeepsTheirDefinitions) {
    const std::string pagesColumns =
        "(`id` int(10) unsigned NOT NULL auto_increment, `name` varchar(200) NOT NULL default '', "
        "`url` varchar(200) NOT NULL default '', `filecontents` longtext NOT NULL, "
        "`referers` longtext NOT NULL, PRIMARY KEY (`id`), KEY `URL` (`url`))";
    const std::string wordsColumns =
        "(`id` int(10) unsigned NOT NULL auto_increment, `word` varchar(45) NOT NULL default '', "
        "`page` int(10) unsigned NOT NULL default '0', `count` int(10) unsigned NOT NULL default "
        "'0', PRIMARY KEY (`id`,`page`), KEY `WordIndex` (`word`))";
    struct Case {
        std::string what;
        std::string pagesOptions;
        std::string wordsOptions;
    };
    const Case cases[] = {
        {"MyISAM", " ENGINE=MyISAM DEFAULT CHARSET=latin1",
         " ENGINE=MyISAM DEFAULT CHARSET=latin1"},
        {"Aria", " ENGINE=Aria DEFAULT CHARSET=latin1", " ENGINE=Aria DEFAULT CHARSET=latin1"},
        {"InnoDB", " ENGINE=InnoDB DEFAULT CHARSET=latin1",
         " ENGINE=InnoDB DEFAULT CHARSET=latin1"},
        // Rows spread over partitions, as a sharded set-up spreads them over servers.
        {"InnoDB partitioned", " ENGINE=InnoDB DEFAULT CHARSET=latin1 PARTITION BY HASH (`id`) "
                               "PARTITIONS 4",
         " ENGINE=InnoDB DEFAULT CHARSET=latin1 PARTITION BY KEY (`page`) PARTITIONS 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.execute("drop table if exists pages");
        db.execute("drop table if exists words");
        db.execute("create table pages " + pagesColumns + c.pagesOptions);
        db.execute("create table words " + wordsColumns + c.wordsOptions);
        // The operator's vocabulary, where there is one, is emptied too.
        const bool vocabulary = c.what.find("partitioned") == std::string::npos;
        db.execute("drop table if exists vocabulary");
        if (vocabulary) {
            db.execute("create table vocabulary (`word` varchar(45) NOT NULL, `reversed` "
                       "varchar(45) NOT NULL, PRIMARY KEY (`word`), KEY (`reversed`))" +
                       c.wordsOptions);
        }
        // The operator's table of places, made beside pages stored before it, holds no mark
        // until the reset empties it.
        const bool places = c.what == "InnoDB";
        db.execute("drop table if exists positions");
        if (places) {
            db.execute(withEngine(kCreatePositionsTable, "InnoDB"));
            db.execute("insert into positions (word,page,places) values ('old',1,'x')");
        }
        const std::string pagesBefore = definition("pages");
        const std::string wordsBefore = definition("words");
        db.addPage("old", "http://host/old.html");
        db.addWord("old", 1, 3);

        const CgiResponse reset = runCgi(withSchemaLeftAlone("mode=dbreset"));
        EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), reset.out);
        EXPECT_EQ("", reset.err);
        EXPECT_EQ("0", db.value("select count(*) from pages"));
        EXPECT_EQ("0", db.value("select count(*) from words"));
        if (vocabulary) {
            EXPECT_EQ("0", db.value("select count(*) from vocabulary"));
        }
        if (places) {
            EXPECT_EQ((Rows{{"", "0"}}), db.rows("select word, page from positions"));
        }
        // Emptied, not remade: the same statement would make them again. The counter starts
        // over, as it does in tables made anew.
        EXPECT_EQ(pagesBefore, definition("pages"));
        EXPECT_EQ(wordsBefore, definition("words"));

        const CgiResponse import = runCgi(withSchemaLeftAlone("mode=import&size=small"));
        EXPECT_EQ("", import.err);
        EXPECT_EQ((Rows{{"1", "http://host.test/"}, {"2", "http://host.test/docs/intro.html"}}),
                  db.rows("select id,url from pages order by id"));
        // Every stored word is in the vocabulary.
        if (vocabulary) {
            EXPECT_EQ("0", db.value("select count(*) from words w where not exists (select 1 "
                                    "from vocabulary v where v.word=w.word)"));
            EXPECT_NE("0", db.value("select count(*) from vocabulary"));
        }
        // Every stored page has its places.
        if (places) {
            EXPECT_EQ("2", db.value("select count(distinct page) from positions where page<>0"));
        }
    }

    // The default still drops and makes the tables as the program defines them.
    const CgiResponse reset = getPage("mode=dbreset");
    EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), reset.out);
    EXPECT_NE(std::string::npos, definition("words").find("ENGINE=InnoDB"));
    EXPECT_EQ(std::string::npos, definition("pages").find("PARTITION"));
}

TEST_F(OperatorSchemaTest, EmptyingTheProgramsTablesTakesTheCounterOfPagesAway) {
    // TRUNCATE passes triggers by, so a counter kept on would count the pages emptied away.
    db.recreateTables("InnoDB");
    db.addPage("old", "http://host/old.html");
    ASSERT_EQ("1", db.value("select pages from pagecount"));
    const CgiResponse reset = runCgi(withSchemaLeftAlone("mode=dbreset"));
    EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), reset.out);
    EXPECT_EQ("0", db.value("select count(*) from information_schema.tables where "
                            "table_schema=database() and table_name='pagecount'"));
    EXPECT_EQ("0", db.value("select count(*) from information_schema.triggers where "
                            "trigger_schema=database()"));
    EXPECT_EQ("", runCgi(withSchemaLeftAlone("mode=import&size=small")).err);
    EXPECT_EQ(responseStart() + homePage(false, 2) + responseEnd(), getPage("").out);
}

TEST_F(OperatorSchemaTest, AMissingTableIsNotMadeAndTheResetSaysWhy) {
    db.addPage("kept", "http://host/kept.html");
    db.execute("drop table words");
    const CgiResponse reset = runCgi(withSchemaLeftAlone("mode=dbreset"));
    EXPECT_EQ(responseStart() + responseEnd() + "Table &#39;vornik.words&#39; doesn&#39;t exist",
              reset.out);
    EXPECT_EQ("0", db.value("select count(*) from information_schema.tables where "
                            "table_schema=database() and table_name='words'"));
}

TEST_F(OperatorSchemaTest, ResetMakesTheTablesOfTheEngineSettingFromAnyState) {
    struct Case {
        const char* setting;  // VORNIK_TABLE_ENGINE; "" leaves the default
        const char* engine;
    };
    // What a reset that died may leave: both tables, one missing, the new tables made beside
    // them, or the old ones renamed away; and tables made before the vocabulary.
    const std::vector<std::pair<std::string, std::vector<std::string>>> states = {
        {"both tables", {}},
        {"pages missing", {"drop table pages"}},
        {"words missing", {"drop table words"}},
        {"vocabulary missing", {"drop table vocabulary"}},
        {"places missing", {"drop table if exists positions"}},
        {"counter missing", {"drop table if exists pagecount"}},
        {"new tables beside them",
         {"create table vornik_new_words like words", "create table vornik_new_pages like pages",
          "create table vornik_new_vocabulary like vocabulary",
          "create table vornik_new_positions like vocabulary",
          "create table vornik_new_pagecount like vocabulary"}},
        {"old tables renamed away",
         {"rename table pages to vornik_old_pages, words to vornik_old_words, vocabulary to "
          "vornik_old_vocabulary"}},
    };
    for (const Case c : {Case{"", "InnoDB"}, Case{"innodb", "InnoDB"}, Case{"myisam", "MyISAM"}}) {
        // The definitions of the statements as they are, run on an empty database.
        db.execute("drop table if exists pages, words, vocabulary");
        db.execute(withEngine(kCreateWordsTable, c.engine));
        db.execute(withEngine(kCreatePagesTable, c.engine));
        db.execute(withEngine(kCreateVocabularyTable, c.engine));
        const std::string pagesDefinition = definition("pages");
        const std::string wordsDefinition = definition("words");
        const std::string vocabularyDefinition = definition("vocabulary");
        EXPECT_NE(std::string::npos, wordsDefinition.find(std::string("ENGINE=") + c.engine));
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(c.engine) + ", " + state.first);
            db.recreateTables();
            db.addPage("old", "http://host/old.html");
            for (const std::string& statement : state.second) db.execute(statement);
            CgiRequest request;
            request.query = "mode=dbreset";
            // The plain words table, so that its definition is the statement's own.
            request.environment = {{"VORNIK_RANK_INDEX", "no"}, {"VORNIK_PHRASE_POSITIONS", "yes"}};
            if (*c.setting) request.environment.emplace_back("VORNIK_TABLE_ENGINE", c.setting);
            const CgiResponse reset = runCgi(request);
            EXPECT_EQ(responseStart() + homePage(true, 0) + responseEnd(), reset.out);
            EXPECT_EQ("", reset.err);
            EXPECT_EQ(pagesDefinition, definition("pages"));
            EXPECT_EQ(wordsDefinition, definition("words"));
            EXPECT_EQ(vocabularyDefinition, definition("vocabulary"));
            EXPECT_EQ("0", db.value("select count(*) from vocabulary"));
            // Places and the counter of pages only where the pages change in transactions; the
            // places marked complete.
            if (std::string(c.engine) == "InnoDB") {
                EXPECT_EQ((Rows{{"pagecount"}, {"pages"}, {"positions"}, {"validators"},
                                {"vocabulary"}, {"words"}}),
                          db.rows("select table_name from information_schema.tables where "
                                  "table_schema=database() order by table_name"));
                EXPECT_EQ((Rows{{"", "0"}}), db.rows("select word, page from positions"));
                // The counter counts from the new table's first page.
                db.addPage("new", "http://host/new.html");
                EXPECT_EQ((Rows{{"1"}}), db.rows("select pages from pagecount"));
            } else {
                EXPECT_EQ((Rows{{"pages"}, {"validators"}, {"vocabulary"}, {"words"}}),
                          db.rows("select table_name from information_schema.tables where "
                                  "table_schema=database() order by table_name"));
            }
        }
    }
    // Without places (the default) the reset takes away a table of them left from before.
    for (const char* setting : {"no", ""}) {
        SCOPED_TRACE(std::string("places: ") + setting);
        db.recreateTables("InnoDB");
        ASSERT_EQ("1", db.value("select count(*) from positions"));
        CgiRequest request;
        request.query = "mode=dbreset";
        if (*setting) request.environment = {{"VORNIK_PHRASE_POSITIONS", setting}};
        runCgi(request);
        EXPECT_EQ("0", db.value("select count(*) from information_schema.tables where "
                                "table_schema=database() and table_name='positions'"));
    }
}
