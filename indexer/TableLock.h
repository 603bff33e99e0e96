#pragma once

#include <mysql++/mysql++.h>

// Write locks on both index tables (and the vocabulary) for a run of statements, so that MyISAM writes the key blocks
// they change once, when the locks go, instead of after every statement. Taken in the
// constructor, released in the destructor, also when an exception unwinds.
//
// For statements that only append rows (and may delete again only rows they appended), the locks
// let other connections go on reading what the tables held before: MyISAM's concurrent insert,
// which it allows while a table has no deleted rows. Otherwise, or for statements that change
// rows readers may be reading, others wait for the release.
//
// When taking the locks fails, nothing is held and the statements run unlocked, reporting their
// own failures as before. A release that fails closes the connection, so that a pooled one never
// goes to the next request still holding the tables.
class TableLock {
public:
    // What the statements under the locks do to the tables.
    enum class Writes { AppendOnly, AnyChange };

    // With withVocabulary the vocabulary table is locked too, as the statements write it.
    TableLock(mysqlpp::Connection& connection, Writes writes,
              bool withVocabulary = false);  // not owned; must outlive it
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool held() const { return locksHeld; }

private:
    mysqlpp::Connection& connection;
    bool locksHeld = false;
};
