#include <iostream>

#include "db/Connection.h"
#include "db/Schema.h"
#include "front/CgiApp.h"

void CgiApp::resetDatabase(std::string /*rest*/) {
    std::unique_ptr<mysqlpp::Connection> connection;
    try {
        connection = openConnection();
    } catch (const std::exception& error) {
        std::cerr << "Connection failed: " << error.what() << std::endl;
        return;
    }
    recreateTables(*connection);
    connection.reset();
    writeHomePage(true);
}
