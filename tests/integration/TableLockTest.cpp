// The write locks an import holds over a batch: what other connections read and write meanwhile,
// and the locks going with their object, also when an exception passes.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/Connection.h"
#include "indexer/TableLock.h"
#include "tests/support/TestDb.h"

namespace {

class TableLockTest : public testing::Test {
protected:
    void SetUp() override {
        // The locks are for MyISAM tables; on InnoDB a run is a transaction instead.
        db.recreateTables("MyISAM");
        // Another connection gives up at once where it would wait for a table.
        other.execute("set session lock_wait_timeout=0");
    }

    // What the other connection reads of both tables now: their row counts, or "waits".
    std::string otherReads() {
        try {
            return other.value("select count(*) from pages") + " " +
                   other.value("select count(*) from words");
        } catch (const mysqlpp::BadQuery&) {
            return "waits";
        }
    }

    // Whether the other connection can write now.
    bool otherWrites() {
        try {
            other.execute("insert into words (word,page,count) values ('x',1,1)");
            return true;
        } catch (const mysqlpp::BadQuery&) {
            return false;
        }
    }

    TestDb db;
    TestDb other;
};

void run(mysqlpp::Connection& connection, const std::string& sql) {
    queryOn(connection).execute(sql);
}

}  // namespace

TEST_F(TableLockTest, ReadersSeeNoneOfABatchUntilItsReleaseAndWaitWhereRowsChange) {
    const std::unique_ptr<mysqlpp::Connection> importer = openConnection();
    run(*importer, "insert into pages (name,url,filecontents,referers) values ('n','u','','')");
    {
        const TableLock lock(*importer, TableLock::Writes::AppendOnly);
        EXPECT_TRUE(lock.held());
        run(*importer, "insert into pages (name,url,filecontents,referers) values ('n','v','','')");
        run(*importer, "insert into words (word,page,count) values ('w',2,1),('z',2,1)");
        // A page appended and taken out again, as a page whose words failed is.
        run(*importer, "insert into pages (name,url,filecontents,referers) values ('n','x','','')");
        run(*importer, "delete from pages where id=3");
        // Appending leaves searches running on what the tables held before the batch.
        EXPECT_EQ("1 0", otherReads());
        EXPECT_FALSE(otherWrites());
    }
    EXPECT_EQ("2 2", otherReads());

    // Rows that readers may be reading change: they wait for the batch.
    {
        const TableLock lock(*importer, TableLock::Writes::AnyChange);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ("waits", otherReads());
        run(*importer, "update pages set name='m' where id=1");
        run(*importer, "delete from words where page=2");
    }
    EXPECT_EQ("2 0", otherReads());
    // Deleted rows leave holes, where MyISAM appends no more beside readers.
    {
        const TableLock lock(*importer, TableLock::Writes::AppendOnly);
        EXPECT_EQ("waits", otherReads());
    }

    for (const TableLock::Writes writes :
         {TableLock::Writes::AppendOnly, TableLock::Writes::AnyChange}) {
        SCOPED_TRACE(writes == TableLock::Writes::AppendOnly ? "append only" : "changing rows");
        try {
            const TableLock lock(*importer, writes);
            ASSERT_TRUE(lock.held());
            EXPECT_FALSE(otherWrites());
            throw std::runtime_error("statement failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(otherWrites());
    }
}

TEST_F(TableLockTest, WithoutTheTablesNothingIsHeldAndTheStatementsSaySo) {
    db.execute("drop table words");
    const std::unique_ptr<mysqlpp::Connection> importer = openConnection();
    const TableLock lock(*importer, TableLock::Writes::AnyChange);
    EXPECT_FALSE(lock.held());
    // The connection is not left locking anything: pages is still open to others.
    EXPECT_EQ("0", other.value("select count(*) from pages"));
    other.execute("insert into pages (name,url,filecontents,referers) values ('n','u','','')");
    EXPECT_THROW(queryOn(*importer).execute("insert into words (word,page,count) values ('x',1,1)"),
                 mysqlpp::BadQuery);
}
