#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <streambuf>

#include "indexer/TableLock.h"

class Indexer;

// A run of pages being stored. On tables of a transactional engine (InnoDB) the run's pages are
// stored in transactions: each page one of its own, committed as soon as the page and its words
// are in, or the whole run one, committed when it finishes. Either way a search never sees half
// a page, and what a killed program or server leaves unfinished is rolled back whole. A page's
// lines are held back until its commit, so that a page is shown as added only once it is stored
// for good. On other tables (MyISAM) the run holds the TableLock instead, so that MyISAM writes
// the key blocks once a run, and its lines go out as they are written.
class StoreRun {
public:
    // EachPage shows every page as soon as it is in; AtFinish spares a bulk load a commit, and
    // with it a flush of the server's log, per page.
    enum class Commit { EachPage, AtFinish };

    // indexer is not owned and must outlive the run.
    StoreRun(Indexer& indexer, TableLock::Writes writes, Commit commit = Commit::EachPage);
    ~StoreRun();                                  // rolls back what was not committed
    StoreRun(const StoreRun&) = delete;
    StoreRun& operator=(const StoreRun&) = delete;

    // A page of the run is stored (its lines written, its rows in): on transactional tables it
    // is committed now unless the run commits at its finish.
    void pageStored();
    // Ends the run. Returns how many of its pages are surely stored for good. A page whose
    // commit failed is named by its held lines as not stored (or as perhaps not stored when the
    // connection went during the commit, which the server may have finished).
    uint32_t finish();

private:
    void begin();
    void commitPending();
    void release(bool committed);

    Indexer& indexer;
    const Commit commit;
    std::optional<TableLock> lock;
    bool inTransaction = false;
    bool commitUnknown = false;  // the connection went while the commit was under way
    uint32_t pages = 0;           // stored, not yet committed
    uint32_t committedPages = 0;  // committed since the run began
    std::ostringstream held;
    std::streambuf* savedOut = nullptr;
};
