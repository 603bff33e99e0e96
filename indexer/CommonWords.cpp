#include <fstream>
#include <iostream>

#include "db/DbSettings.h"
#include "front/Html.h"
#include "indexer/Indexer.h"

void Indexer::loadCommonWords(const std::string& fileName) {
    const std::string path = dbSettings().importDirectory + fileName;
    std::ifstream file(path);
    if (!file) {
        std::cout << htmlEscape(path) << " failed to open" << std::endl;
        return;
    }
    mysqlpp::Query query = statement();
    query << "Delete from words where page=0";
    query.execute();  // not guarded: a failure here ends the request
    query.reset();

    // Words are runs between white space, taken as they are.
    std::string word;
    bool first = true;
    while (file >> word) {
        query << (first ? "Insert into words (word,page) values (" : ",(") << mysqlpp::quote
              << word << "," << "0" << ")";
        commonWords.add(word);
        first = false;
    }
    if (first) return;
    try {
        query.execute();
    } catch (const std::exception& error) {
        std::cerr << "Connection failed: " << error.what() << std::endl;
    }
    std::cout << htmlEscape(query.error()) << std::flush;
}
