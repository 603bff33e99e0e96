#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <streambuf>

#include "indexer/TableLock.h"

class Indexer;

// A run of pages stored as one unit. On tables of a transactional engine (InnoDB) the run is one
// transaction: a search never sees part of it, and a run that a killed program or server leaves
// unfinished is rolled back whole. Its progress lines are held back until the commit, so that a
// page is shown as added only once it is stored for good. On other tables (MyISAM) the run holds
// the TableLock instead, and its lines go out as they are written.
class StoreRun {
public:
    StoreRun(Indexer& indexer, TableLock::Writes writes);  // not owned; must outlive it
    ~StoreRun();                                  // rolls back what was not committed
    StoreRun(const StoreRun&) = delete;
    StoreRun& operator=(const StoreRun&) = delete;

    // A page of the run is stored (its lines written, its rows in the run).
    void pageStored() { ++pages; }
    // Ends the run. Returns how many of its pages are stored for good: all of them, or none when
    // the transaction could not be committed, which the held lines then say page by page.
    uint32_t finish();

private:
    void release(bool committed);

    Indexer& indexer;
    std::optional<TableLock> lock;
    bool inTransaction = false;
    uint32_t pages = 0;
    std::ostringstream held;
    std::streambuf* savedOut = nullptr;
};

// Whether both index tables use an engine with transactions; false when that cannot be read.
bool tablesAreTransactional(mysqlpp::Connection& connection);
