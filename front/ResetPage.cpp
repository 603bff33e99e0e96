#include "db/ChangeLock.h"
#include "db/ConnectionPool.h"
#include "db/Settings.h"
#include "db/Schema.h"
#include "front/CgiApp.h"

void CgiApp::resetDatabase(std::string /*rest*/) {
    {
        const ConnectionLease connection = leaseConnectionOrReport(DbRole::Write);
        if (!connection) return;
        const ChangeLock lock(*connection);
        if (lock.busy()) {
            writeNoticeLine(lock.refusal());
            return;
        }
        if (processSettings().manageSchema) {
            recreateTables(*connection, processSettings().rankIndex, processSettings().tableEngine);
        } else {
            emptyTables(*connection);
        }
    }
    writeHomePage(HomeNotice::ResetDone);
}
