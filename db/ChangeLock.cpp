#include "db/ChangeLock.h"

#include <iostream>

#include "db/Connection.h"

const char kChangeLockBusy[] = "another import, crawl or reset is running";
const char kReadOnlyServer[] =
    "the database server is read-only (a replica?): nothing is changed; imports, crawls and "
    "Clear Database need write_host set to the primary";

// One lock per database, so that two installations on one server do not wait for each other;
// lock names are at most 64 characters long.
const char kChangeLockName[] = "left(concat('vornik index change ',database()),64)";

namespace {

bool changeRunsElsewhere = false;

}  // namespace

void ChangeLock::setChangeRunsElsewhere(bool runs) {
    changeRunsElsewhere = runs;
}

ChangeLock::ChangeLock(mysqlpp::Connection& connection) : connection(connection) {
    if (!connection.connected()) return;
    mysqlpp::Query query = connection.query();
    // Checked first: every statement of an import would fail one by one, while a crawl would
    // still fetch its pages and keep their copies.
    query << "select @@global.read_only";
    const mysqlpp::StoreQueryResult mode = query.store();
    query.reset();
    const std::string readOnlyValue = rowCount(mode) == 1 ? rowAt(mode, 0)[0].c_str() : "0";
    // 0 or 1 here; OFF or another word on servers where the setting has several levels.
    if (readOnlyValue != "0" && readOnlyValue != "OFF") {
        readOnly = true;
        lockBusy = true;
        return;
    }
    if (changeRunsElsewhere) {
        lockBusy = true;
        return;
    }
    // Time-out 0: a second change is turned away at once instead of queueing behind the first.
    query << "select get_lock(" << kChangeLockName << ",0)";
    const mysqlpp::StoreQueryResult result = query.store();
    // NULL (an error on the server) counts as not taken.
    lockHeld = rowCount(result) == 1 && !rowAt(result, 0)[0].is_null() &&
               static_cast<int>(rowAt(result, 0)[0]) == 1;
    lockBusy = !lockHeld;
}

std::string ChangeLock::refusal() const {
    if (readOnly) return kReadOnlyServer;
    if (lockBusy) return kChangeLockBusy;
    return "";
}

ChangeLock::~ChangeLock() {
    if (!lockHeld) return;
    try {
        mysqlpp::Query query = queryOn(connection);
        query << "select release_lock(" << kChangeLockName << ")";
        query.store();
    } catch (const std::exception& error) {
        // Closing the connection frees the lock on the server, and a closed connection is never
        // handed to another request still holding it.
        std::cerr << "Connection failed: " << error.what() << std::endl;
        connection.disconnect();
    }
}
