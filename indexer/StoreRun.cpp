#include "indexer/StoreRun.h"

#include <iostream>
#include <string>

#include "db/Connection.h"
#include "indexer/Indexer.h"

namespace {

const char kAdded[] = "<font color=\"green\">Adding page ";
const char kUpdated[] = "<font color=\"blue\">Updating page ";

// The held lines of a run that was rolled back: each page it showed as added or updated is
// named as not stored instead, or as perhaps not stored when the connection went during the
// commit, whose outcome the server then never told.
std::string rolledBack(const std::string& lines, bool outcomeUnknown) {
    const std::string why = outcomeUnknown
                                ? " is perhaps not stored: the connection was lost at its commit"
                                : " is not stored: its run was rolled back";
    std::string result;
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = lines.find('\n', begin);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string line = lines.substr(begin, end - begin);
        for (const std::string prefix : {kAdded, kUpdated}) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                const size_t close = line.find("</font>", prefix.size());
                line = "<font color=\"red\">" + line.substr(prefix.size(), close - prefix.size()) +
                       why + "</font><br>\n";
                break;
            }
        }
        result += line;
        begin = end;
    }
    return result;
}

}  // namespace

StoreRun::StoreRun(Indexer& indexer, TableLock::Writes writes) : indexer(indexer) {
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
    // Each page is committed as soon as it is stored, so that its line goes out at once, as a
    // page is shown as added only once it is stored for good.
    if (inTransaction) {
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
    std::cout << rolledBack(lines, commitUnknown) << std::flush;
}

StoreRun::~StoreRun() { release(false); }
