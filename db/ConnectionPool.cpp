#include "db/ConnectionPool.h"

#include <exception>
#include <iostream>
#include <utility>

#include "db/Connection.h"
#include "db/Settings.h"

namespace {

// A connection left idle this long is closed rather than reused; the server's own idle limit
// (wait_timeout) is longer by default, and a connection it closed earlier fails its ping.
const unsigned int kMaxIdleSeconds = 600;

class Pool : public mysqlpp::ConnectionPool {
public:
    explicit Pool(Settings settings) : settings(std::move(settings)) {}
    ~Pool() override { clear(); }

    // As the library's safe_grab, but a connection made for this very grab is not pinged: it
    // has just answered the connect. A CGI request, whose every connection is new, saves a
    // round trip to the server.
    mysqlpp::Connection* safe_grab() override {
        for (;;) {
            madeHere = false;
            mysqlpp::Connection* connection = grab();
            if (madeHere || connection->ping()) return connection;
            remove(connection);
        }
    }

    // Drops every connection from the pool; with `close` false the connections are left open
    // and unused instead of closed.
    void empty(bool close) {
        closing = close;
        clear();
        closing = true;
    }

protected:
    mysqlpp::Connection* create() override {
        mysqlpp::Connection* connection = openConnection(settings).release();
        madeHere = true;
        return connection;
    }
    // The pool hands back the connection create() gave it.
    void destroy(mysqlpp::Connection* connection) override {
        // Deleting a connection sends the server its goodbye on the shared socket.
        if (closing) std::unique_ptr<mysqlpp::Connection> closed(connection);
    }
    unsigned int max_idle_time() override { return kMaxIdleSeconds; }

private:
    const Settings settings;
    bool closing = true;
    // Set by create() inside grab(), which runs it on the grabbing thread.
    static thread_local bool madeHere;
};

thread_local bool Pool::madeHere = false;

// Process-wide: the connections outlive the requests that use them.
Pool& pool(DbRole role) {
    static Pool reads(processSettings());
    if (role == DbRole::Read || !hasWriteSettings(processSettings())) return reads;
    static Pool writes(settingsForWrites(processSettings()));
    return writes;
}

}  // namespace

void forgetInheritedConnections() {
    // The parent still uses these sessions: a goodbye sent from here would end them, so their
    // objects are abandoned open (the sockets close when this process exits).
    pool(DbRole::Read).empty(false);
    pool(DbRole::Write).empty(false);
}

void closePooledConnections() {
    pool(DbRole::Read).empty(true);
    pool(DbRole::Write).empty(true);
}

ConnectionLease::ConnectionLease(mysqlpp::ConnectionPool& homePool,
                                 mysqlpp::Connection* pooledConnection)
    : connection(pooledConnection), home(&homePool),
      exceptionsAtTake(std::uncaught_exceptions()) {}

ConnectionLease::ConnectionLease(std::unique_ptr<mysqlpp::Connection> ownConnection)
    : connection(ownConnection.get()), own(std::move(ownConnection)),
      exceptionsAtTake(std::uncaught_exceptions()) {}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept {
    *this = std::move(other);
}

ConnectionLease& ConnectionLease::operator=(ConnectionLease&& other) noexcept {
    if (this != &other) {
        giveBack();
        connection = std::exchange(other.connection, nullptr);
        home = std::exchange(other.home, nullptr);
        own = std::move(other.own);
        exceptionsAtTake = other.exceptionsAtTake;
    }
    return *this;
}

ConnectionLease::~ConnectionLease() {
    giveBack();
}

ConnectionLease ConnectionLease::take(DbRole role) {
    // safe_grab pings an idle connection and drops it when the server no longer answers (a
    // restart, wait_timeout), so the request reconnects instead of failing on a dead link.
    Pool& home = pool(role);
    return ConnectionLease(home, home.safe_grab());
}

ConnectionLease::operator bool() const {
    return connection && connection->connected();
}

void ConnectionLease::giveBack() {
    if (home && connection) {
        // A connection that an exception left, or whose last statement failed, may hold unread
        // results or a broken link: the next request gets a fresh one instead.
        const bool failed = std::uncaught_exceptions() > exceptionsAtTake ||
                            !connection->connected() || connection->errnum() != 0;
        if (failed) {
            home->remove(connection);
        } else {
            home->release(connection);
        }
    }
    connection = nullptr;
    home = nullptr;
    own.reset();
}

ConnectionLease leaseConnectionOrReport(DbRole role) {
    try {
        return ConnectionLease::take(role);
    } catch (const std::exception& error) {
        std::cerr << "Connection failed: " << error.what() << std::endl;
        return ConnectionLease();
    }
}

ConnectionLease leaseConnectionOrUnconnected(DbRole role) {
    try {
        return ConnectionLease::take(role);
    } catch (const std::exception& error) {
        // The object is still made: its statements fail and are reported where they run.
        std::cerr << "Connection failed: " << error.what() << std::endl;
        return ConnectionLease(std::make_unique<mysqlpp::Connection>(kUseExceptions));
    }
}
