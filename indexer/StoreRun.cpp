#include "indexer/StoreRun.h"

#include <iostream>
#include <string>

#include "db/Connection.h"
#include "indexer/Indexer.h"

namespace {

const char kAdded[] = "<font color=\"green\">Adding page ";
const char kUpdated[] = "<font color=\"blue\">Updating page ";

// The held lines of a run that was rolled back: each page it showed as added or updated is
// named as not stored instead.
std::string rolledBack(const std::string& lines) {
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
                       " is not stored: its run was rolled back</font><br>\n";
                break;
            }
        }
        result += line;
        begin = end;
    }
    return result;
}

}  // namespace

bool tablesAreTransactional(mysqlpp::Connection& connection) {
    if (!connection.connected()) return false;
    try {
        mysqlpp::Query query = connection.query();
        query << "select count(*) from information_schema.tables t join information_schema.engines"
                 " e on e.engine=t.engine where t.table_schema=database() and t.table_name in "
                 "('pages','words') and e.transactions='YES'";
        const mysqlpp::StoreQueryResult result = query.store();
        return rowCount(result) == 1 && static_cast<int>(rowAt(result, 0)[0]) == 2;
    } catch (const mysqlpp::BadQuery&) {
        return false;
    }
}

StoreRun::StoreRun(Indexer& indexer, TableLock::Writes writes) : indexer(indexer) {
    indexer.runLost = false;
    if (!indexer.transactional()) {
        lock.emplace(*indexer.connection, writes);
        return;
    }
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

uint32_t StoreRun::finish() {
    if (!inTransaction) {
        lock.reset();
        const uint32_t stored = pages;
        pages = 0;
        return stored;
    }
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
        }
    }
    release(committed);
    const uint32_t stored = committed ? pages : 0;
    pages = 0;
    return stored;
}

void StoreRun::release(bool committed) {
    if (!inTransaction) return;
    inTransaction = false;
    if (savedOut) std::cout.rdbuf(savedOut);
    savedOut = nullptr;
    if (committed) {
        std::cout << held.str() << std::flush;
        return;
    }
    try {
        mysqlpp::Query query = indexer.statement();
        query << "rollback";
        query.execute();
    } catch (const std::exception&) {
        // A connection that is gone took its transaction with it.
    }
    std::cout << rolledBack(held.str()) << std::flush;
}

StoreRun::~StoreRun() { release(false); }
