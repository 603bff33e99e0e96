#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <mysql++/mysql++.h>

#include "db/ConnectionPool.h"
#include "indexer/Progress.h"
#include "indexer/WordTable.h"

struct ScannedPage;

// Gets pages into the index: owns one database connection (with the write settings, which every
// statement of an import or crawl uses, reads included), the common words and whether a page
// is first looked up by its address. A failed connect is reported on standard error and the
// object is still made; its statements then fail where they run. Its lines go to a Progress:
// the HTML one of its own, or the one it is given (not owned; must outlive it).
class Indexer {
public:
    Indexer();
    explicit Indexer(Progress& progress);
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    // Stores one pages row (update of the row with the same url while updateExisting, insert
    // otherwise) and writes a progress line. Returns the row's id, or 0 when a statement failed.
    int32_t addOrUpdatePage(const std::string& title, const std::string& address,
                            const std::string& text, const std::vector<std::string>& links);

    // Scans one page's (lower-cased) text for words, title and links, stores the page and its
    // word counts, and the readable text of original (the page as it came; null: pageText)
    // when excerpts are on. Returns the page id, or 0 when nothing was stored.
    int32_t indexPage(const std::string& address, const std::string& pageText,
                      const std::string* original = nullptr);
    // Stores a page that scanPage found, as indexPage does: its readable text too when excerpts
    // are on, in the same statements' unit, and the page is not kept when that fails.
    int32_t storePage(const ScannedPage& page);

    // Replaces the common-word rows (page 0) from a file of the import directory and fills
    // commonWords.
    void loadCommonWords(const std::string& fileName);

    // Indexes the page files named in a list file of the import directory, with progress lines
    // and a timing line. Pages are stored in batches, each one StoreRun, while a second
    // thread reads and scans the next batch.
    // mode says whether each page is first looked up by its address (updateExisting); an
    // AppendOnly batch is committed whole, an UpdateExisting one page by page.
    enum class ImportMode { UpdateExisting, AppendOnly };
    void importPages(const std::string& listFileName, ImportMode mode);

    // Fetches pages breadth-first from url, keeping a copy of each under the import directory,
    // and indexes them; defined with the crawler.
    void crawl(std::string url, uint32_t pages);

    // The url under which a page fetched or read from address is stored.
    static std::string storedUrl(const std::string& address);

    // Visits stored pages again with conditional requests and brings the index up to date;
    // defined with the crawler. host ("" for all) bounds which, pages how many, and
    // olderThanSeconds (0: any) how long ago they were last fetched at least.
    void recrawl(const std::string& host, uint32_t pages, int64_t olderThanSeconds);

    // A statement on the connection; mysqlpp::ConnectionFailed when the connect failed, since
    // MySQL++ cannot run or even quote on a connection that never connected.
    mysqlpp::Query statement();

    // Writes the message of a statement the server did not run on the page (escaped) and to
    // standard error, and notes in connectionLost whether the connection is gone.
    void reportFailure(const mysqlpp::BadQuery& error);
    // Takes a stored page (address as addOrUpdatePage got it) whose words could not be stored out
    // of the index again, saying so on the page; names it on the page as stored without its
    // words when that fails too.
    void removePage(int32_t pageId, const std::string& address);
    // Whether the index tables take transactions (InnoDB): read once per Indexer.
    bool transactional();
    // Whether the database has the vocabulary of wildcard searches, which every word stored
    // then goes into too: read once per Indexer.
    bool keepsVocabulary();
    // Whether every word of each page stored goes into the table of word places with its places
    // too: where that table is on an engine with transactions like the others; read once.
    bool keepsPositions();
    // Deletes the word places of a page where they are kept (nothing otherwise); throws the
    // statement's failure.
    void deletePositions(int32_t pageId);
    // Puts the words into the vocabulary where there is one (those it holds already stay);
    // reports a failure and returns false when the statement failed.
    bool addToVocabulary(const std::vector<std::string>& words);
    // The open transaction ended: the words it put into the vocabulary are there for good when
    // it was committed, and are not when it was rolled back.
    void vocabularyTransactionEnded(bool committed);
    // The line with which an import or a crawl stops once connectionLost or storageFull is set.
    void writeStopLine() const;
    bool mustStop() const { return connectionLost || storageFull; }
    // The line with which an import or a crawl ends: pages added, seconds taken, seconds a page.
    void writeAddedLine(int64_t pages, double seconds);

private:
    HtmlProgress ownProgress;

public:
    Progress& progress;
    ConnectionLease connection;  // unconnected when connecting failed
    WordTable commonWords;
    bool updateExisting = true;
    // Set when a statement failed because the connection is gone: nothing more can be stored,
    // so imports and crawls stop instead of trying every remaining page.
    bool connectionLost = false;
    // Set when the server has no room left for the rows (a full disk): every further page would
    // fail the same way, so imports and crawls stop.
    bool storageFull = false;
    // Set when a failed statement took the open transaction of a StoreRun with it (a lost
    // connection, a deadlock): the run's earlier pages are gone, and the run must end.
    bool runLost = false;

private:
    std::optional<bool> tablesTransactional;
    std::optional<bool> vocabularyKept;
    std::optional<bool> positionsKept;
    // Words this Indexer knows the vocabulary holds (or its open transaction put there), which
    // it then sends no more; and those of the open transaction, unknown again if it is rolled
    // back.
    std::unordered_set<std::string> vocabularyKnown;
    std::vector<std::string> vocabularyPending;
};
