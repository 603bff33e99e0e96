#include "indexer/Indexer.h"

#include <iostream>

#include "db/Connection.h"
#include "db/Schema.h"
#include "db/Settings.h"
#include "indexer/StoreRun.h"

namespace {

const char kScheme[] = "http://";
const size_t kSchemeLength = 7;

// An address naming a directory's index page is stored as the directory itself. The name must
// begin a path component: "sql-alterindex.html" is a page of its own, not its directory.
std::string cutIndexPage(const std::string& url) {
    if (url.find("/index.html") == std::string::npos &&
        url.find("/index.php") == std::string::npos) {
        return url;
    }
    return url.substr(0, url.rfind('/') + 1);
}

// The stored url of an address as the scanner gives it: "http://" added unless it is https.
std::string storedUrlOf(const std::string& address) {
    if (address.compare(0, 8, "https://") == 0) return cutIndexPage(address);
    return cutIndexPage(kScheme + address);
}

// The address as the progress lines show it: stored form, without "http://".
std::string shownAddressOf(const std::string& address) {
    const std::string url = storedUrlOf(address);
    return url.compare(0, kSchemeLength, kScheme) == 0 ? url.substr(kSchemeLength) : url;
}

}  // namespace

Indexer::Indexer() : Indexer(ownProgress) {}

Indexer::Indexer(Progress& progress)
    : progress(progress), connection(leaseConnectionOrUnconnected(DbRole::Write)) {}

std::string Indexer::storedUrl(const std::string& address) {
    // As the scanner hands addresses on: without "http://".
    if (address.compare(0, kSchemeLength, kScheme) == 0) {
        return storedUrlOf(address.substr(kSchemeLength));
    }
    return storedUrlOf(address);
}

mysqlpp::Query Indexer::statement() {
    return queryOn(*connection);
}

void Indexer::reportFailure(const mysqlpp::BadQuery& error) {
    std::cerr << "Connection failed: " << error.what() << std::endl;
    progress.problem(error.what());
    // A statement the server refused leaves the connection working; a lost one does not answer.
    if (!connection->ping()) connectionLost = true;
    // ER_RECORD_FILE_FULL, ER_DISK_FULL.
    if (error.errnum() == 1114 || error.errnum() == 1021) storageFull = true;
    // A deadlock rolls back the whole transaction, not only the statement.
    if (connectionLost || error.errnum() == 1213) runLost = true;
}

bool Indexer::transactional() {
    if (!tablesTransactional) tablesTransactional = tablesAreTransactional(*connection);
    return *tablesTransactional;
}

bool Indexer::keepsVocabulary() {
    if (!vocabularyKept) vocabularyKept = vocabularyExists(*connection);
    return *vocabularyKept;
}

bool Indexer::keepsPositions() {
    if (!positionsKept) positionsKept = transactional() && positionsTransactional(*connection);
    return *positionsKept;
}

void Indexer::deletePositions(int32_t pageId) {
    if (!keepsPositions()) return;
    mysqlpp::Query query = statement();
    query << "Delete from positions where page=" << pageId;
    query.execute();
}

bool Indexer::addToVocabulary(const std::vector<std::string>& words) {
    if (words.empty() || !keepsVocabulary()) return true;
    std::vector<std::string> added;
    for (const std::string& word : words) {
        // Cut first, as the column cuts it, so that the reversed text is the stored word's.
        std::string stored = vocabularyWord(word);
        if (vocabularyKnown.count(stored) == 0) added.push_back(std::move(stored));
    }
    if (added.empty()) return true;
    try {
        mysqlpp::Query query = statement();
        query << "Insert ignore into vocabulary (word,reversed) values ";
        for (size_t i = 0; i < added.size(); ++i) {
            query << (i == 0 ? "(" : ",(") << mysqlpp::quote << added[i] << "," << mysqlpp::quote
                  << reversedText(added[i]) << ")";
        }
        query.execute();
    } catch (const mysqlpp::BadQuery& error) {
        reportFailure(error);
        return false;
    }
    // Inside a transaction the words are there for its later pages, and are taken out of the
    // known ones again if it is rolled back.
    vocabularyKnown.insert(added.begin(), added.end());
    if (transactional()) {
        vocabularyPending.insert(vocabularyPending.end(), added.begin(), added.end());
    }
    return true;
}

void Indexer::vocabularyTransactionEnded(bool committed) {
    if (!committed) {
        for (const std::string& word : vocabularyPending) vocabularyKnown.erase(word);
    }
    vocabularyPending.clear();
}

void Indexer::removePage(int32_t pageId, const std::string& address) {
    const std::string shownAddress = shownAddressOf(address);
    try {
        mysqlpp::Query query = statement();
        // Word rows first: a multi-row insert that failed half-way may have left some.
        query << "Delete from words where page=" << pageId;
        query.execute();
        query.reset();
        query << "Delete from pages where id=" << pageId;
        query.execute();
        deletePositions(pageId);
        if (processSettings().excerpts) {
            query.reset();
            query << "Delete from pagetexts where page=" << pageId;
            query.execute();
        }
    } catch (const mysqlpp::BadQuery& error) {
        reportFailure(error);
        progress.problem(shownAddress + " is stored without its words: removing it failed too");
        return;
    }
    progress.problem("Removed " + shownAddress + " again: its words could not be stored");
}

void Indexer::writeStopLine() const {
    if (connectionLost) {
        progress.stopped("The connection to the database is lost: stopped here.");
    } else if (storageFull) {
        progress.stopped("The database has no room left for more pages: stopped here.");
    }
}

void Indexer::writeAddedLine(int64_t pages, double seconds) {
    progress.added(pages, seconds);
}

int32_t Indexer::addOrUpdatePage(const std::string& title, const std::string& address,
                                 const std::string& text, const std::vector<std::string>& links) {
    std::string referers;
    for (const std::string& link : links) {
        referers += link;
        referers += ';';
    }
    const std::string url = storedUrlOf(address);
    const std::string shownAddress = shownAddressOf(address);

    if (updateExisting) {
        int32_t pageId = 0;
        try {
            mysqlpp::Query query = statement();
            query << "Select id from pages where url=" << mysqlpp::quote << url;
            const mysqlpp::StoreQueryResult found = query.store();
            if (rowCount(found) > 0) pageId = rowAt(found, 0)[0];
        } catch (const mysqlpp::BadQuery& error) {
            reportFailure(error);
            return 0;
        }
        if (pageId != 0) {
            try {
                mysqlpp::Query query = statement();
                query << "Update pages set name=" << mysqlpp::quote << title
                      << ", filecontents=" << mysqlpp::quote << text
                      << ",referers=" << mysqlpp::quote << referers << " where id=" << pageId;
                query.execute();
            } catch (const mysqlpp::BadQuery& error) {
                reportFailure(error);
                return 0;
            }
            progress.pageUpdated(shownAddress);
            try {
                mysqlpp::Query query = statement();
                query << "Delete from words where page=" << pageId;
                query.execute();
                deletePositions(pageId);
            } catch (const mysqlpp::BadQuery& error) {
                // The old words would stand beside the new ones.
                reportFailure(error);
                removePage(pageId, address);
                return 0;
            }
            return pageId;
        }
    }
    mysqlpp::SimpleResult inserted;
    try {
        mysqlpp::Query query = statement();
        query << "Insert Into pages (name,url,filecontents,referers) values(" << mysqlpp::quote
              << title << "," << mysqlpp::quote << url << "," << mysqlpp::quote << text << ","
              << mysqlpp::quote << referers << ")";
        inserted = query.execute();
    } catch (const mysqlpp::BadQuery& error) {
        reportFailure(error);
        // The server may have stored the row before the connection went, and its id is unknown.
        // Inside a transaction the loss takes the row with it.
        if (connectionLost && !transactional()) {
            progress.problem(shownAddress +
                             " may be stored without its words: the connection was lost while "
                             "storing it");
        }
        return 0;
    }
    progress.pageAdded(shownAddress);
    return static_cast<int32_t>(inserted.insert_id());
}
