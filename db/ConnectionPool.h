#pragma once

#include <memory>

#include <mysql++/mysql++.h>

// Which server a connection is for: reads (search, listing, link views, the page count) or the
// modes that change the index (import, crawl, reset), which connect with the write settings.
// Without write settings both are the same server and share one pool.
enum class DbRole { Read, Write };

// A database connection borrowed for one request. The process keeps the connections it opens in
// one pool, so a resident process reuses them from request to request; the lease gives its
// connection back when it is destroyed, also while an exception unwinds, and drops it instead
// when it failed (an exception passed, a statement failed, the link is gone).
class ConnectionLease {
public:
    // Holds nothing; operator bool is false and operator* must not be used.
    ConnectionLease() = default;
    // Holds a connection of its own, outside the pool (tests; an unconnected stand-in).
    ConnectionLease(std::unique_ptr<mysqlpp::Connection> own);  // NOLINT: converts on purpose
    ConnectionLease(ConnectionLease&& other) noexcept;
    ConnectionLease& operator=(ConnectionLease&& other) noexcept;
    ConnectionLease(const ConnectionLease&) = delete;
    ConnectionLease& operator=(const ConnectionLease&) = delete;
    ~ConnectionLease();

    // An idle pooled connection for the role that still answers a ping, or a new one with the
    // process's settings for it. Throws as openConnection does when it cannot connect.
    static ConnectionLease take(DbRole role = DbRole::Read);

    // True while the lease holds a connected connection.
    explicit operator bool() const;
    mysqlpp::Connection& operator*() const { return *connection; }
    mysqlpp::Connection* operator->() const { return connection; }

private:
    ConnectionLease(mysqlpp::ConnectionPool& home, mysqlpp::Connection* pooled);
    void giveBack();

    mysqlpp::Connection* connection = nullptr;  // not owned when pooled; points into own otherwise
    mysqlpp::ConnectionPool* home = nullptr;  // not owned; the pool it came from, if any
    std::unique_ptr<mysqlpp::Connection> own;
    int exceptionsAtTake = 0;  // std::uncaught_exceptions() when taken
};

// A pooled connection, or a lease that holds nothing after writing "Connection failed: " and
// the reason to standard error: the guard every page that needs the database starts with.
ConnectionLease leaseConnectionOrReport(DbRole role = DbRole::Read);

// The same, but a failed connect leaves a lease holding an unconnected connection, whose
// statements (through queryOn) raise ConnectionFailed where they run.
ConnectionLease leaseConnectionOrUnconnected(DbRole role = DbRole::Read);

// In a child process forked from a resident one: forgets the pooled connections it inherited
// without closing them (they are the parent's sessions), so that its leases open their own.
void forgetInheritedConnections();

// Closes the idle pooled connections, as a process that ends without running its static
// destructors should first.
void closePooledConnections();
