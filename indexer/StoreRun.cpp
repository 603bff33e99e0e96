#include "indexer/StoreRun.h"

#include <iostream>

#include "db/Connection.h"
#include "indexer/Indexer.h"

namespace {

// Why the pages of a run that was rolled back are not stored, or perhaps not stored when the
// connection went during the commit, whose outcome the server then never told.
const char* rolledBackReason(bool outcomeUnknown) {
    return outcomeUnknown ? " is perhaps not stored: the connection was lost at its commit"
                          : " is not stored: its run was rolled back";
}

}  // namespace

StoreRun::StoreRun(Indexer& indexer, TableLock::Writes writes, Commit commit)
    : indexer(indexer), commit(commit) {
    indexer.runLost = false;
    if (!indexer.transactional()) {
        lock.emplace(*indexer.connection, writes, indexer.keepsVocabulary());
        return;
    }
    begin();
}

void StoreRun::begin() {
    try {
        mysqlpp::Query query = indexer.statement();
        query << "start transaction";
        query.execute();
        inTransaction = true;
    } catch (const std::exception&) {
        // A lost connection: the statements of the run fail and say so.
        return;
    }
    savedOut = std::cout.rdbuf(held.rdbuf());
}

void StoreRun::pageStored() {
    ++pages;
    // A page is shown as added only once it is stored for good: committed now, its line goes
    // out at once.
    if (inTransaction && commit == Commit::EachPage) {
        commitPending();
        begin();
    }
}

void StoreRun::commitPending() {
    bool committed = false;
    if (!indexer.runLost) {
        try {
            mysqlpp::Query query = indexer.statement();
            query << "commit";
            query.execute();
            committed = true;
        } catch (const mysqlpp::BadQuery& error) {
            std::cout.rdbuf(savedOut);
            savedOut = nullptr;
            indexer.reportFailure(error);
            commitUnknown = indexer.connectionLost;
        }
    }
    release(committed);
    if (committed) committedPages += pages;
    pages = 0;
}

uint32_t StoreRun::finish() {
    if (inTransaction) commitPending();
    lock.reset();
    // pages still counted were stored outside a transaction: under the locks, or after a
    // transaction could not be begun.
    const uint32_t stored = committedPages + pages;
    committedPages = 0;
    pages = 0;
    return stored;
}

void StoreRun::release(bool committed) {
    if (!inTransaction) return;
    inTransaction = false;
    indexer.vocabularyTransactionEnded(committed);
    if (savedOut) std::cout.rdbuf(savedOut);
    savedOut = nullptr;
    const std::string lines = held.str();
    held.str("");
    if (committed) {
        std::cout << lines << std::flush;
        return;
    }
    try {
        mysqlpp::Query query = indexer.statement();
        query << "rollback";
        query.execute();
    } catch (const std::exception&) {
        // A connection that is gone took its transaction with it.
    }
    indexer.progress.rolledBack(lines, rolledBackReason(commitUnknown));
}

StoreRun::~StoreRun() { release(false); }
