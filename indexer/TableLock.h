#pragma once

#include <mysql++/mysql++.h>

// Write locks on both index tables for a run of statements, so that MyISAM writes the key blocks
// they change once, when the lock goes, instead of after every statement; searches wait for the
// release. Taken in the constructor, released in the destructor, also when an exception unwinds.
// When taking the locks fails, nothing is held and the statements run unlocked, reporting their
// own failures as before. A release that fails closes the connection, so that a pooled one never
// goes to the next request still holding the tables.
class TableLock {
public:
    explicit TableLock(mysqlpp::Connection& connection);  // not owned; must outlive the lock
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool held() const { return locksHeld; }

private:
    mysqlpp::Connection& connection;
    bool locksHeld = false;
};
