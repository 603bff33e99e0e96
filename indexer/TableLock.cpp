#include "indexer/TableLock.h"

#include <iostream>

#include "db/Connection.h"
#include "db/Settings.h"

TableLock::TableLock(mysqlpp::Connection& connection, Writes writes, bool withVocabulary)
    : connection(connection) {
    if (!connection.connected()) return;
    try {
        mysqlpp::Query query = connection.query();
        // The page texts are written with their pages, so they are locked with them.
        const bool texts = processSettings().excerpts;
        if (writes == Writes::AppendOnly) {
            query << "lock tables pages write concurrent, words write concurrent"
                  << (texts ? ", pagetexts write concurrent" : "")
                  << (withVocabulary ? ", vocabulary write concurrent" : "");
        } else {
            query << "lock tables pages write, words write" << (texts ? ", pagetexts write" : "")
                  << (withVocabulary ? ", vocabulary write" : "");
        }
        query.execute();
        locksHeld = true;
    } catch (const mysqlpp::BadQuery&) {
        // A missing table, a lost connection or a server without concurrent write locks (MySQL):
        // the statements run unlocked and report their own failures.
    }
}

TableLock::~TableLock() {
    if (!locksHeld) return;
    try {
        mysqlpp::Query query = queryOn(connection);
        query << "unlock tables";
        query.execute();
    } catch (const std::exception& error) {
        // A connection that is gone freed the tables on the server, and its loss is on the page.
        if (!connection.ping()) return;
        // Closing the connection frees the tables on the server.
        std::cerr << "Connection failed: " << error.what() << std::endl;
        connection.disconnect();
    }
}
