#pragma once

#include <string>

#include <mysql++/mysql++.h>

// The line a request writes when another import, crawl or reset holds the lock.
extern const char kChangeLockBusy[];
// The line a request writes when the server it would change is read-only (a replica).
extern const char kReadOnlyServer[];
// SQL that names the lock of the connection's database, for statements such as is_used_lock().
extern const char kChangeLockName[];

// The named database lock that lets one import, crawl or reset run at a time, per database.
// Taken without waiting in the constructor, unless the server is read-only (nothing could be
// changed there, and a replica's lock would not keep out changes made on the primary); released
// in the destructor, also when an exception unwinds, so a connection that outlives the request
// never still holds it. On a connection that
// never connected nothing is taken (nothing can change through it either, and the caller's first
// statement reports that); a failing lock statement throws like any other statement.
class ChangeLock {
public:
    explicit ChangeLock(mysqlpp::Connection& connection);  // not owned; must outlive the lock
    ~ChangeLock();
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

    // While set, every lock of this process is busy without asking for the server's lock: a
    // change of this process runs elsewhere (a child process) and may not have taken it yet.
    static void setChangeRunsElsewhere(bool runs);

    // True when another connection holds the lock or the server is read-only: the caller must
    // change nothing.
    bool busy() const { return lockBusy; }
    // The line that says why the caller must change nothing; "" while it may.
    std::string refusal() const;

private:
    mysqlpp::Connection& connection;
    bool lockHeld = false;
    bool lockBusy = false;
    bool readOnly = false;
};
