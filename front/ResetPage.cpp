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
        const PageTexts texts = processSettings().excerpts ? PageTexts::Kept : PageTexts::None;
        if (processSettings().manageSchema) {
            recreateTables(*connection, processSettings().rankIndex, processSettings().tableEngine,
                           texts);
        } else {
            emptyTables(*connection, texts);
        }
    }
    writeHomePage(HomeNotice::ResetDone);
}
