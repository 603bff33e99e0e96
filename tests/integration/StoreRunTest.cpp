// A run of stored pages: one transaction on InnoDB tables, whose lines wait for its commit, and
// table locks on MyISAM tables; what other connections see meanwhile, and what a run that ends
// without its commit leaves.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "indexer/Indexer.h"
#include "indexer/StoreRun.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/TestDb.h"

namespace {

const char kAdded[] = "<font color=\"green\">Adding page host/a.html</font><br>\n";

class StoreRunTest : public testing::Test {
protected:
    // What another connection reads of the pages table now: its row count, or "waits".
    std::string otherReads() {
        try {
            return other.value("select count(*) from pages");
        } catch (const mysqlpp::BadQuery&) {
            return "waits";
        }
    }

    TestDb db;
    TestDb other;
};

}  // namespace

TEST_F(StoreRunTest, OnInnodbAPageIsSeenAndShownOnlyOnceCommitted) {
    db.recreateTables("InnoDB");
    other.execute("set session lock_wait_timeout=1");
    OutputCapture output;
    Indexer indexer;
    ASSERT_TRUE(indexer.transactional());
    {
        StoreRun run(indexer, TableLock::Writes::AppendOnly);
        ASSERT_NE(0, indexer.indexPage("host/a.html", "cat dog"));
        // Readers go on, and see none of the page until it is committed; nor is it shown.
        EXPECT_EQ("0", otherReads());
        // The count the pages show too, without waiting for the writer's lock on the counter.
        EXPECT_EQ("0", other.value("select pages from pagecount"));
        EXPECT_EQ("", output.takeOut());
        run.pageStored();
        EXPECT_EQ("1", otherReads());
        EXPECT_EQ("1", other.value("select pages from pagecount"));
        EXPECT_EQ(kAdded, output.takeOut());
        EXPECT_EQ(1u, run.finish());
    }
    EXPECT_EQ("", output.takeOut());
    // Its two words and the "g" row that every page gets.
    EXPECT_EQ("3", db.value("select count(*) from words where page=1"));

    // A page whose run goes before its commit (an import stopped mid-page) leaves nothing, and
    // is named as not stored.
    {
        StoreRun run(indexer, TableLock::Writes::AppendOnly);
        ASSERT_NE(0, indexer.indexPage("host/b.html", "bird"));
    }
    EXPECT_EQ("<font color=\"red\">host/b.html is not stored: its run was rolled back</font><br>\n",
              output.takeOut());
    EXPECT_EQ("1", db.value("select count(*) from pages"));
    EXPECT_EQ("1", db.value("select pages from pagecount"));
    EXPECT_EQ("3", db.value("select count(*) from words"));
    EXPECT_EQ("", output.takeErr());
}

TEST_F(StoreRunTest, ARunCommittedAtItsFinishShowsItsPagesTogether) {
    db.recreateTables("InnoDB");
    other.execute("set session lock_wait_timeout=1");
    OutputCapture output;
    Indexer indexer;
    const std::string addedB = "<font color=\"green\">Adding page host/b.html</font><br>\n";
    {
        StoreRun run(indexer, TableLock::Writes::AppendOnly, StoreRun::Commit::AtFinish);
        ASSERT_NE(0, indexer.indexPage("host/a.html", "cat zebra"));
        run.pageStored();
        ASSERT_NE(0, indexer.indexPage("host/b.html", "dog zebra"));
        run.pageStored();
        EXPECT_EQ("0", otherReads());
        EXPECT_EQ("0", other.value("select pages from pagecount"));
        EXPECT_EQ("", output.takeOut());
        EXPECT_EQ(2u, run.finish());
        EXPECT_EQ(kAdded + addedB, output.takeOut());
    }
    EXPECT_EQ("2", otherReads());
    EXPECT_EQ("2", other.value("select pages from pagecount"));
    EXPECT_EQ("1", db.value("select count(*) from vocabulary where word='zebra'"));

    // A run that goes before its finish takes all its pages, and the words it alone put into
    // the vocabulary, with it; the next run puts them there again.
    {
        StoreRun run(indexer, TableLock::Writes::AppendOnly, StoreRun::Commit::AtFinish);
        ASSERT_NE(0, indexer.indexPage("host/c.html", "yak"));
        run.pageStored();
        ASSERT_NE(0, indexer.indexPage("host/d.html", "yak zebra"));
        run.pageStored();
    }
    EXPECT_EQ("<font color=\"red\">host/c.html is not stored: its run was rolled back</font><br>\n"
              "<font color=\"red\">host/d.html is not stored: its run was rolled back</font><br>\n",
              output.takeOut());
    EXPECT_EQ("2", db.value("select count(*) from pages"));
    EXPECT_EQ("2", db.value("select pages from pagecount"));
    EXPECT_EQ("0", db.value("select count(*) from vocabulary where word='yak'"));
    {
        StoreRun run(indexer, TableLock::Writes::AppendOnly, StoreRun::Commit::AtFinish);
        ASSERT_NE(0, indexer.indexPage("host/c.html", "yak"));
        run.pageStored();
        EXPECT_EQ(1u, run.finish());
    }
    EXPECT_EQ("1", db.value("select count(*) from vocabulary where word='yak'"));
    output.takeOut();
    EXPECT_EQ("", output.takeErr());
}

TEST_F(StoreRunTest, APageThatFailsInsideARunKeepsThePagesBeforeIt) {
    for (const std::string engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine);
        db.recreateTables(engine);
        db.execute(
            "create trigger no_poison before insert on words for each row "
            "if new.word = 'poison' then signal sqlstate '45000' set message_text = 'refused'; "
            "end if");
        OutputCapture output;
        Indexer indexer;
        EXPECT_EQ(engine == "InnoDB", indexer.transactional());
        StoreRun run(indexer, TableLock::Writes::AppendOnly);
        for (const std::string page : {"a", "b", "c"}) {
            if (indexer.indexPage("host/" + page + ".html", page == "b" ? "poison" : "kept") != 0) {
                run.pageStored();
            }
        }
        EXPECT_EQ(2u, run.finish());
        EXPECT_EQ(
            kAdded + std::string("<font color=\"green\">Adding page host/b.html</font><br>\n"
                                 "<font color=\"red\">refused</font><br>\n"
                                 "<font color=\"red\">Removed host/b.html again: its words could "
                                 "not be stored</font><br>\n"
                                 "<font color=\"green\">Adding page host/c.html</font><br>\n"),
            output.takeOut());
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"http://host/a.html", "2"},
                                                         {"http://host/c.html", "2"}}),
                  db.rows("select url,(select count(*) from words where page=pages.id) from "
                          "pages order by id"));
        // The page added and removed again is not counted.
        if (engine == "InnoDB") {
            EXPECT_EQ("2", db.value("select pages from pagecount"));
        }
        output.takeErr();
        db.execute("drop trigger no_poison");
    }
}

TEST_F(StoreRunTest, OnMyisamARunHoldsTheTableLocksAndItsLinesGoOutAtOnce) {
    db.recreateTables("MyISAM");
    other.execute("set session lock_wait_timeout=0");
    OutputCapture output;
    Indexer indexer;
    ASSERT_FALSE(indexer.transactional());
    {
        StoreRun run(indexer, TableLock::Writes::AnyChange);
        ASSERT_NE(0, indexer.indexPage("host/a.html", "cat"));
        run.pageStored();
        EXPECT_EQ(kAdded, output.takeOut());
        EXPECT_EQ("waits", otherReads());
        EXPECT_EQ(1u, run.finish());
        EXPECT_EQ("1", otherReads());
    }
    EXPECT_EQ("", output.takeOut());
}

TEST_F(StoreRunTest, ImportStopsWhenTheServerHasNoRoomForMoreRows) {
    db.recreateTables("InnoDB");
    // A MEMORY words table that takes a few rows only answers as a full disk does.
    db.execute("set session max_heap_table_size=16384");
    db.execute("alter table words engine=MEMORY max_rows=1");
    OutputCapture output;
    Indexer indexer;
    StoreRun run(indexer, TableLock::Writes::AppendOnly);
    int stored = 0;
    int tried = 0;
    for (int page = 0; page < 2000 && !indexer.mustStop(); ++page, ++tried) {
        if (indexer.indexPage("host/p" + std::to_string(page) + ".html",
                              "alpha beta gamma delta epsilon") != 0) {
            run.pageStored();
            ++stored;
        }
    }
    EXPECT_EQ(static_cast<uint32_t>(stored), run.finish());
    EXPECT_TRUE(indexer.storageFull);
    EXPECT_FALSE(indexer.connectionLost);
    EXPECT_LT(tried, 2000);
    indexer.writeStopLine();
    const std::string out = output.takeOut();
    EXPECT_NE(std::string::npos,
              out.find("<font size=5 color=red>The database has no room left for more pages: "
                       "stopped here.</font><br>\n"))
        << out;
    // The page that met the full table went out again; those before it kept their words.
    EXPECT_EQ(std::to_string(stored), db.value("select count(*) from pages"));
    EXPECT_EQ("0", db.value("select count(*) from pages p where not exists (select 1 from words "
                            "w where w.page=p.id)"));
    output.takeErr();
    db.recreateTables();
}
