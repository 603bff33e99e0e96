// The write locks an import holds over a batch: other connections wait for them, and they go
// when the lock object goes, also when an exception passes.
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
        db.recreateTables();
        // Another connection gives up at once where it would wait for a table.
        other.execute("set session lock_wait_timeout=0");
    }

    // Whether the other connection can read and write both tables now.
    bool otherGetsTheTables() {
        try {
            other.value("select count(*) from pages");
            other.execute("insert into words (word,page,count) values ('x',1,1)");
            return true;
        } catch (const mysqlpp::BadQuery&) {
            return false;
        }
    }

    TestDb db;
    TestDb other;
};

}  // namespace

TEST_F(TableLockTest, OtherConnectionsWaitWhileItIsHeldAndNotAfter) {
    const std::unique_ptr<mysqlpp::Connection> importer = openConnection();
    {
        const TableLock lock(*importer);
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(otherGetsTheTables());
        // The holder itself writes both tables.
        queryOn(*importer).execute("insert into pages (name,url,filecontents,referers) "
                                   "values ('n','http://h/','','')");
        queryOn(*importer).execute("delete from words");
    }
    EXPECT_TRUE(otherGetsTheTables());

    try {
        const TableLock lock(*importer);
        ASSERT_TRUE(lock.held());
        throw std::runtime_error("statement failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(otherGetsTheTables());
    EXPECT_EQ("1", db.value("select count(*) from pages"));
}

TEST_F(TableLockTest, WithoutTheTablesNothingIsHeldAndTheStatementsSaySo) {
    db.execute("drop table words");
    const std::unique_ptr<mysqlpp::Connection> importer = openConnection();
    const TableLock lock(*importer);
    EXPECT_FALSE(lock.held());
    // The connection is not left locking anything: pages is still open to others.
    EXPECT_EQ("0", other.value("select count(*) from pages"));
    EXPECT_THROW(queryOn(*importer).execute("insert into words (word,page,count) values ('x',1,1)"),
                 mysqlpp::BadQuery);
}
