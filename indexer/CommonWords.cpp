#include <fstream>
#include <iostream>
#include <vector>

#include "db/Settings.h"
#include "indexer/Indexer.h"
#include "indexer/PageScanner.h"
#include "indexer/StoreRun.h"

void Indexer::loadCommonWords(const std::string& fileName) {
    const std::string path = processSettings().importDirectory + fileName;
    std::ifstream file;
    if (isRegularFile(path)) file.open(path);
    if (!file.is_open()) {
        progress.fileNotOpened(path);
        return;
    }
    // One run: where the tables take transactions, the old rows stay until the new ones are in.
    StoreRun run(*this, TableLock::Writes::AnyChange);
    mysqlpp::Query query = statement();
    query << "Delete from words where page=0";
    try {
        query.execute();
    } catch (const mysqlpp::BadQuery& error) {
        reportFailure(error);
        return;
    }
    query.reset();

    // Words are runs between white space, taken as they are.
    std::string word;
    std::vector<std::string> words;
    bool first = true;
    while (file >> word) {
        query << (first ? "Insert into words (word,page) values (" : ",(") << mysqlpp::quote
              << word << "," << "0" << ")";
        commonWords.add(word);
        words.push_back(word);
        first = false;
    }
    if (!addToVocabulary(words)) return;
    if (!first) {
        try {
            query.execute();
        } catch (const mysqlpp::BadQuery& error) {
            reportFailure(error);
            return;
        }
    }
    run.finish();
}
