/*
 * Turns what a crawl learns about a page into replace, update and delete statements on one table.
 * The constructor looks for that table once, and the flag it sets guards the public writers, which
 * return at once while it is false. Fetch times gather in a list that goes out as one update,
 * while other changes are written immediately. Each write ends in run, which reports a failed
 * statement and clears the flag when the table has vanished.
 */
#include "crawler/ValidatorTable.h"

#include <chrono>
#include <iostream>

#include "db/Connection.h"
#include "db/Schema.h"
#include "indexer/Indexer.h"
#include "util/Text.h"

namespace {

// Pages whose fetch time one statement writes at most.
const size_t kTouchBatch = 200;

int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool keepableValidator(const std::string& validator) {
    if (validator.size() > kMaxValidatorBytes) return false;
    for (const char c : validator) {
        // Bytes from 0x80 up fail either way: as a signed char they are negative and below the
        // space, as an unsigned one above the tilde. An empty validator passes.
        if (c < ' ' || c > '~') return false;
    }
    return true;
}

ValidatorTable::ValidatorTable(Indexer& indexer) : indexer(indexer) {
    try {
        mysqlpp::Query query = indexer.statement();
        query << "select count(*) from information_schema.tables where table_schema=database() "
                 "and table_name='validators'";
        const mysqlpp::StoreQueryResult result = query.store();
        tablePresent = rowCount(result) == 1 && static_cast<int>(rowAt(result, 0)[0]) == 1;
    } catch (const std::exception&) {
        // No connection: the index's own statements say so.
    }
}

void ValidatorTable::keep(const std::string& address, const Validators& validators) {
    if (!tablePresent) return;
    const std::string url = Indexer::storedUrl(address);
    Validators kept = validators;
    for (std::string* validator : {&kept.lastModified, &kept.etag}) {
        if (keepableValidator(*validator)) continue;
        std::cerr << "vornik: " << printableText(url) << ": a validator of " << validator->size()
                  << " bytes is not kept (at most " << kMaxValidatorBytes
                  << " printable bytes): its next re-crawl fetches it in full" << std::endl;
        // Stored as an empty string; the statement replaces the whole row, so no value from an
        // earlier fetch stays behind.
        validator->clear();
    }
    const std::string fetchedAddress = address.size() <= kMaxFetchedAddressBytes ? address : "";
    mysqlpp::Query query = indexer.statement();
    query << "replace into validators (url,lastmodified,etag,fetched,address) values("
          << mysqlpp::quote << url << "," << mysqlpp::quote << kept.lastModified << ","
          << mysqlpp::quote << kept.etag << "," << secondsNow() << "," << mysqlpp::quote
          << fetchedAddress << ")";
    run(query.str());
}

void ValidatorTable::touch(const std::string& url) {
    if (!tablePresent) return;
    touched.push_back(url);
    if (touched.size() >= kTouchBatch) flushTouches();
}

void ValidatorTable::flushTouches() {
    // An empty list would give "in ()", which is not valid SQL.
    if (!tablePresent || touched.empty()) return;
    mysqlpp::Query query = indexer.statement();
    // The whole batch gets the time of this flush, not of each touch.
    query << "update validators set fetched=" << secondsNow() << " where url in (";
    for (size_t position = 0; position < touched.size(); ++position) {
        query << (position == 0 ? "" : ",") << mysqlpp::quote << touched[position];
    }
    query << ")";
    // Emptied before the statement runs, so a batch that fails is dropped and not sent again with
    // the next one.
    touched.clear();
    run(query.str());
}

ValidatorTable::~ValidatorTable() {
    try {
        flushTouches();
    } catch (const std::exception&) {
        // Not written: those pages only come up sooner in the next re-crawl.
    }
}

void ValidatorTable::forget(const std::string& url) {
    if (!tablePresent) return;
    mysqlpp::Query query = indexer.statement();
    query << "delete from validators where url=" << mysqlpp::quote << url;
    run(query.str());
}

void ValidatorTable::run(const std::string& statement) {
    // Only BadQuery ends here; other exceptions pass on to the caller.
    try {
        mysqlpp::Query query = indexer.statement();
        query << statement;
        query.execute();
    } catch (const mysqlpp::BadQuery& error) {
        std::cerr << "vornik: validators not kept: " << error.what() << std::endl;
        // ER_NO_SUCH_TABLE: dropped meanwhile.
        if (error.errnum() == kNoSuchTableError) tablePresent = false;
    }
}
