/*
 * Clears the index for a web request or for the command line. Both ways lease a write connection,
 * take the change lock on it and only then call clearIndex; they differ in how they report the
 * outcome.
 */
#include <iostream>

#include "db/ChangeLock.h"
#include "db/ConnectionPool.h"
#include "db/Settings.h"
#include "db/Schema.h"
#include "front/CgiApp.h"
#include "front/CommandLine.h"

namespace {

// Clears the index as the settings say: the tables made anew, or the operator's emptied.
void clearIndex(mysqlpp::Connection& connection) {
    const PageTexts texts = processSettings().excerpts ? PageTexts::Kept : PageTexts::None;
    if (processSettings().manageSchema) {
        recreateTables(connection, processSettings().rankIndex, processSettings().tableEngine,
                       texts, processSettings().phrasePositions);
    } else {
        emptyTables(connection, texts);
    }
}

}  // namespace

void CgiApp::resetDatabase(std::string /*rest*/) {
    {
        const ConnectionLease connection = leaseConnectionOrReport(DbRole::Write);
        if (!connection) return;
        // Declared after the lease, so it is destroyed first, while its connection is still
        // leased.
        const ChangeLock lock(*connection);
        if (lock.busy()) {
            writeNoticeLine(lock.refusal());
            return;
        }
        clearIndex(*connection);
    }
    // Outside the block, so that the lock and the write connection are given up before the page,
    // which leases a connection for its count, is written.
    writeHomePage(HomeNotice::ResetDone);
}

int runResetCommand() {
    const ConnectionLease connection = leaseConnectionOrReport(DbRole::Write);
    if (!connection) return commandFailed("cannot connect to the database");
    const ChangeLock lock(*connection);
    // Zero means that the lock is held and the clearing may start.
    if (const int status = commandLockStatus(lock)) return status;
    clearIndex(*connection);
    std::cout << "The index is cleared." << std::endl;
    return kCommandDone;
}
