#include "db/ChangeLock.h"

#include <iostream>

#include "db/Connection.h"

const char kChangeLockBusy[] = "another import, crawl or reset is running";

// One lock per database, so that two installations on one server do not wait for each other;
// lock names are at most 64 characters long.
const char kChangeLockName[] = "left(concat('vornik index change ',database()),64)";

ChangeLock::ChangeLock(mysqlpp::Connection& connection) : connection(connection) {
    if (!connection.connected()) return;
    mysqlpp::Query query = connection.query();
    // Time-out 0: a second change is turned away at once instead of queueing behind the first.
    query << "select get_lock(" << kChangeLockName << ",0)";
    const mysqlpp::StoreQueryResult result = query.store();
    // NULL (an error on the server) counts as not taken.
    lockHeld = rowCount(result) == 1 && !rowAt(result, 0)[0].is_null() &&
               static_cast<int>(rowAt(result, 0)[0]) == 1;
    lockBusy = !lockHeld;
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
