#include <gtest/gtest.h>

#include "db/ColumnText.h"
#include "db/Connection.h"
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
