#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/ColumnText.h"
#include "db/Connection.h"
#include "db/ConnectionPool.h"
#include "tests/support/CgiRun.h"
#include "tests/support/TestDb.h"

// What the program's own connection stores: any bytes, and values cut to their column's size.
TEST(Connection, StoresAnyBytesAndCutsOverlongValues) {
    TestDb db;
    db.recreateTables();
    auto connection = openConnection(readSettings());
    const std::string utf8Title = "caf\xC3\xA9 \xE2\x80\x8B zero width";
    const std::string longTitle(300, 't');
    const std::string longWord(60, 'w');
    mysqlpp::Query query = connection->query();
    query << "Insert Into pages (name,url,filecontents,referers) values(" << mysqlpp::quote
          << utf8Title << ",'http://a/1','',''),(" << mysqlpp::quote << longTitle
          << ",'http://a/2','','')";
    query.execute();
    query.reset();
    query << "Insert into words (word,page,count) values (" << mysqlpp::quote << longWord
          << ",1,1),('short',1,2)";
    query.execute();

    EXPECT_EQ(utf8Title, db.value("select name from pages where id=1"));
    EXPECT_EQ(std::string(200, 't'), db.value("select name from pages where id=2"));
    EXPECT_EQ(std::string(45, 'w'), db.value("select word from words where count=1"));
    EXPECT_EQ("short", db.value("select word from words where count=2"));
}

// A literal appended to a statement built in a string reads back as the value, as one that
// the quote manipulator streams into the statement does, whatever its bytes.
TEST(Connection, AppendedLiteralsAreQuotedAsTheManipulatorQuotesThem) {
    auto connection = openConnection(readSettings());
    const std::string values[] = {"", "plain", "it's", "back\\slash", std::string("nul\0byte", 8),
                                  "line\nbreak\r\x1a", "\"double\"", "caf\xC3\xA9 \xE9"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        mysqlpp::Query query = connection->query();
        std::string sql = "select ";
        appendQuoted(sql, query, value);
        query << mysqlpp::quote << value;
        EXPECT_EQ(query.str(), sql.substr(7));
        const mysqlpp::StoreQueryResult result = query.store(sql.data(), sql.size());
        EXPECT_EQ(value, columnText(rowAt(result, 0), 0));
    }
}

// A child forked from a resident process opens connections of its own and leaves the pooled
// ones to the parent: a goodbye sent on an inherited socket would end the parent's session,
// and the parent's next lease would then reconnect with another id.
TEST(Connection, AForkedChildLeavesThePooledConnectionsToItsParent) {
    unsigned long parentId = 0;
    {
        const ConnectionLease lease = ConnectionLease::take();
        ASSERT_TRUE(lease);
        parentId = lease->thread_id();
    }
    int childSays[2];
    ASSERT_EQ(0, pipe(childSays));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(childSays[0]);
        forgetInheritedConnections();
        unsigned long childId = 0;
        {
            const ConnectionLease lease = ConnectionLease::take();
            if (lease) childId = lease->thread_id();
        }
        closePooledConnections();
        const bool sent = write(childSays[1], &childId, sizeof childId) == sizeof childId;
        _exit(sent ? 0 : 1);
    }
    close(childSays[1]);
    unsigned long childId = 0;
    EXPECT_EQ(static_cast<ssize_t>(sizeof childId), read(childSays[0], &childId, sizeof childId));
    close(childSays[0]);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_NE(0UL, childId);
    EXPECT_NE(parentId, childId);
    const ConnectionLease lease = ConnectionLease::take();
    ASSERT_TRUE(lease);
    EXPECT_EQ(parentId, lease->thread_id());
}

// A connection made for a lease goes to work at once; one taken again from the pool is pinged
// first, so that a connection the server dropped meanwhile is replaced.
TEST(Connection, OnlyAConnectionTakenAgainIsPinged) {
    // The server counts a ping among the session's admin commands.
    const auto pings = [](const ConnectionLease& lease) {
        mysqlpp::Query query = lease->query("show session status like 'Com_admin_commands'");
        const mysqlpp::StoreQueryResult result = query.store();
        return columnText(rowAt(result, 0), 1);
    };
    closePooledConnections();
    unsigned long made = 0;
    {
        const ConnectionLease lease = ConnectionLease::take();
        ASSERT_TRUE(lease);
        made = lease->thread_id();
        EXPECT_EQ("0", pings(lease));
    }
    for (const char* expected : {"1", "2"}) {
        const ConnectionLease again = ConnectionLease::take();
        ASSERT_TRUE(again);
        EXPECT_EQ(made, again->thread_id());
        EXPECT_EQ(expected, pings(again));
    }
}

// A CGI page holds one connection, the page count of its tail included: a search gives its
// connection back before the tail counts the pages.
TEST(Connection, ACgiPageConnectsOnce) {
    TestDb db;
    db.recreateTables();
    db.addWord("cat", db.addPage("Cat", "http://host/cat"), 2);
    const auto connections = [&db] {
        return std::stoll(db.value("select variable_value from information_schema.global_status "
                                   "where variable_name = 'CONNECTIONS'"));
    };
    for (const std::string query : {"mode=search&find=cat", "mode=search&find=%22no+such%22",
                                    "mode=search&find=dog&format=json", "mode="}) {
        SCOPED_TRACE(query);
        CgiRequest request;
        request.query = query;
        const long long before = connections();
        const CgiResponse response = runCgi(request, CgiRoute::Process);
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
        EXPECT_EQ(before + 1, connections());
    }
}

// A column's text is all of its bytes: a zero byte does not end it.
TEST(Connection, ColumnTextHoldsEveryByte) {
    auto connection = openConnection(readSettings());
    mysqlpp::Query query = connection->query();
    query << "select '', 'plain', " << mysqlpp::quote << std::string("a\0b\0", 4) << ", 12, "
          << mysqlpp::quote << std::string(300, 'x');
    const mysqlpp::StoreQueryResult result = query.store();
    const std::string expected[] = {"", "plain", std::string("a\0b\0", 4), "12",
                                    std::string(300, 'x')};
    for (size_t column = 0; column < 5; ++column) {
        SCOPED_TRACE("column " + std::to_string(column));
        EXPECT_EQ(expected[column], columnText(rowAt(result, 0), column));
    }
}
