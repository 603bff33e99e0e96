#include "db/ConnectionPool.h"
#include "db/Schema.h"
#include "front/CgiApp.h"

void CgiApp::resetDatabase(std::string /*rest*/) {
    {
        const ConnectionLease connection = leaseConnectionOrReport();
        if (!connection) return;
        recreateTables(*connection);
    }
    writeHomePage(true);
}
