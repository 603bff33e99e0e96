#include "db/ChangeLock.h"
#include "db/Connection.h"
#include "db/Schema.h"
#include "front/CgiApp.h"

void CgiApp::resetDatabase(std::string /*rest*/) {
    std::unique_ptr<mysqlpp::Connection> connection = openConnectionOrReport();
    if (!connection) return;
    {
        const ChangeLock lock(*connection);
        if (lock.busy()) {
            writeNoticeLine(kChangeLockBusy);
            return;
        }
        recreateTables(*connection);
    }
    connection.reset();
    writeHomePage(true);
}
