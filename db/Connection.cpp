#include "db/Connection.h"

#include <iostream>

namespace {
const int kConnectTimeoutSeconds = 60;
}

void connectWithSettings(mysqlpp::Connection& connection, const Settings& settings) {
    if (settings.password.empty()) {
        throw std::runtime_error("no database password is configured: set password in " +
                                 settings.configPath + " or VORNIK_DB_PASSWORD");
    }
    connection.set_option(new mysqlpp::ConnectTimeoutOption(kConnectTimeoutSeconds));
    // The tables are latin1, which holds every byte: page text in any encoding is stored and
    // read back byte for byte instead of being rejected as an invalid string.
    connection.set_option(new mysqlpp::SetCharsetNameOption("latin1"));
    // A value longer than its column (a 50-letter word, a 300-character title) is cut to the
    // column's size, as the schema intends, instead of failing the whole statement and losing
    // the page's other rows.
    connection.set_option(new mysqlpp::InitCommandOption("SET SESSION sql_mode=''"));
    connection.connect(settings.database.c_str(), settings.host.c_str(), settings.user.c_str(),
                       settings.password.c_str(), 0);
}

std::unique_ptr<mysqlpp::Connection> openConnection(const Settings& settings) {
    auto connection = std::make_unique<mysqlpp::Connection>(kUseExceptions);
    connectWithSettings(*connection, settings);
    return connection;
}

mysqlpp::Query queryOn(mysqlpp::Connection& connection) {
    if (!connection.connected()) throw mysqlpp::ConnectionFailed("not connected to the database");
    return connection.query();
}

const mysqlpp::Row& rowAt(const mysqlpp::StoreQueryResult& result, size_t index) {
    if (index >= result.size()) throw EndOfResults();
    return result[index];
}

int32_t rowCount(const mysqlpp::StoreQueryResult& result) {
    if (!result) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(result.num_rows()));
}

void appendQuoted(std::string& sql, const mysqlpp::Query& query, const std::string& value) {
    sql += '\'';
    const size_t at = sql.size();
    // The escaped text takes at most two bytes per byte and a terminating zero.
    sql.resize(at + 2 * value.size() + 1);
    sql.resize(at + query.escape_string(&sql[at], value.data(), value.size()));
    sql += '\'';
}
