#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <mysql++/mysql++.h>

#include "db/Settings.h"

// MySQL++'s constructor flag that makes a connection's failures throw.
constexpr bool kUseExceptions = true;

// A connection with exceptions enabled, connected with the given settings. Throws a member of
// the std::exception family (mysqlpp::ConnectionFailed, or std::runtime_error when no password
// is configured) when it cannot connect. The caller owns the connection.
std::unique_ptr<mysqlpp::Connection> openConnection(const Settings& settings = processSettings());

// Connects an existing connection object the same way.
void connectWithSettings(mysqlpp::Connection& connection, const Settings& settings);

// A statement object on the connection. MySQL++ crashes when a statement runs, or even a value is
// quoted, on a connection that never connected; this raises ConnectionFailed instead, as a lost
// connection would.
mysqlpp::Query queryOn(mysqlpp::Connection& connection);

// Appends value to sql as a string literal, quoted and escaped by the statement's connection as
// the mysqlpp::quote manipulator does it, for statements built in a std::string rather than
// streamed into the statement.
void appendQuoted(std::string& sql, const mysqlpp::Query& query, const std::string& value);

// Raised when a stored result is asked for a row it does not hold.
class EndOfResults : public std::runtime_error {
public:
    EndOfResults() : std::runtime_error("end of results") {}
};

// Row `index` of a stored result; EndOfResults when the result does not hold it.
const mysqlpp::Row& rowAt(const mysqlpp::StoreQueryResult& result, size_t index);

// The row count of a stored result as the 32-bit count the pages show (0 without a result set).
int32_t rowCount(const mysqlpp::StoreQueryResult& result);
