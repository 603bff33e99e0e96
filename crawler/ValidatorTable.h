#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crawler/Fetcher.h"

class Indexer;

// The validators table: the Last-Modified and ETag that each stored page's last fetch sent, and
// when that fetch was, by the page's stored url. A table that is missing (an operator's schema
// without it) is found once and then left alone: nothing is kept and every page has none.
// Its statements run outside the index's table locks and transactions; one that fails is said
// on standard error and changes nothing else.
class ValidatorTable {
public:
    explicit ValidatorTable(Indexer& indexer);  // not owned; must outlive it

    bool present() const { return tablePresent; }

    // Keeps what a fetch of address (as the crawl fetched it) sent, fetched now, and the address
    // unless it is longer than kMaxFetchedAddressBytes. A validator
    // longer than kMaxValidatorBytes, or holding a byte outside printable ASCII, is not kept
    // (that page's next re-crawl fetches it in full) and said on standard error.
    void keep(const std::string& address, const Validators& validators);
    // Notes that the page at its stored url was fetched now, its validators unchanged. Written
    // in batches (a statement each, not a commit each, per page): by the next touch that fills
    // a batch, by flushTouches, or by the destructor.
    void touch(const std::string& url);
    void flushTouches();
    ~ValidatorTable();
    ValidatorTable(const ValidatorTable&) = delete;
    ValidatorTable& operator=(const ValidatorTable&) = delete;
    // Takes the row of a stored url out.
    void forget(const std::string& url);

private:
    void run(const std::string& statement);

    Indexer& indexer;
    bool tablePresent = false;
    std::vector<std::string> touched;  // stored urls not yet written
};

// Whether a validator may be stored and sent back: at most kMaxValidatorBytes of printable
// ASCII.
bool keepableValidator(const std::string& validator);
