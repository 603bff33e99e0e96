#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "crawler/Fetcher.h"
#include "crawler/PageFile.h"
#include "crawler/Robots.h"
#include "crawler/Sitemap.h"
#include "crawler/ValidatorTable.h"
#include "db/ColumnText.h"
#include "db/Connection.h"
#include "db/Settings.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "indexer/Indexer.h"
#include "indexer/PageScanner.h"
#include "indexer/StoreRun.h"
#include "util/Text.h"

namespace {

// Replaces the file at path with text and a line break; false when that did not fully succeed.
// An existing file is overwritten in place and then cut to length: the pages of one directory
// share a file, and truncating it to nothing for each of them frees and reallocates its blocks,
// which costs more than the write itself.
bool writePageFile(const std::string& path, const std::string& text) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) file.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file) return false;
    file << text << '\n';
    file.close();
    if (file.fail()) return false;
    std::error_code error;
    std::filesystem::resize_file(path, text.size() + 1, error);
    return !error;
}

// The addresses one crawl has met, each once, queued in the order they were first met: the
// order in which the crawl visits them.
class Frontier {
public:
    void add(const std::string& address) {
        if (seen.insert(address).second) queue.push_back(address);
    }
    size_t size() const { return queue.size(); }
    // The address at a place in the queue; indexing adds more while the crawl walks it.
    const std::string& at(size_t position) const { return queue[position]; }

private:
    std::unordered_set<std::string> seen;
    std::deque<std::string> queue;  // a deque, so that adding moves no address already held
};

// Adds the links that indexing stored for the page to the frontier, in their stored order, each
// without its fragment: addresses that differ only there name one page, fetched and stored once.
// Only the referers column: the rest of the row holds the page's whole text.
void addStoredLinks(Indexer& indexer, int32_t pageId, Frontier& frontier) {
    mysqlpp::Query query = indexer.statement();
    query << "select referers from pages where id=" << pageId;
    mysqlpp::StoreQueryResult result;
    try {
        result = query.store();
    } catch (const mysqlpp::BadQuery& error) {
        indexer.reportFailure(error);
        return;
    }
    if (rowCount(result) == 0) return;
    const std::string referers = columnText(rowAt(result, 0), 0);
    size_t begin = 0;
    while (begin < referers.size()) {
        size_t end = referers.find(';', begin);
        if (end == std::string::npos) end = referers.size();
        const std::string link = referers.substr(begin, end - begin);
        const std::string address = link.substr(0, link.find('#'));
        // An empty piece would only take a turn in the visiting order to be passed over.
        if (!address.empty()) frontier.add(address);
        begin = end + 1;
    }
}

FetchLimits pageLimits() {
    FetchLimits limits;
    limits.pageMs = processSettings().crawlPageSeconds * 1000;
    limits.maxBytes = processSettings().crawlPageBytes;
    return limits;
}

// The host an address is fetched from: scheme, name and port as written, in lower case.
std::string hostOf(const std::string& address) {
    const UrlParts parts = splitUrl(address);
    return (parts.secure ? "https://" : "http://") + asciiLower(parts.host);
}

// Pages stored under one hold of the table locks at most, so that a search waits for no more
// than a short run of them.
const uint32_t kPagesPerLock = 20;

// The robots.txt rules of each host met in one crawl, fetched once.
using RobotsByHost = std::map<std::string, RobotsRules>;

// Whether robots.txt lets the crawl fetch address. A robots.txt that is missing or cannot be
// reached allows everything; a server error disallows the whole host for this crawl.
bool robotsAllow(RobotsByHost& robots, const std::string& address) {
    const std::string host = hostOf(address);
    auto found = robots.find(host);
    if (found == robots.end()) {
        FetchLimits limits = pageLimits();
        limits.maxBytes = std::min(limits.maxBytes, kRobotsBytes);
        const FetchAnswer answer = fetchAnswer(host + "/robots.txt", limits);
        RobotsRules rules;
        if (answer.status >= 200 && answer.status <= 299) {
            rules = RobotsRules(answer.body, kRobotsAgent);
        } else if (answer.status >= 500 && answer.status <= 599) {
            rules = RobotsRules::disallowingAll();
        }
        found = robots.emplace(host, std::move(rules)).first;
    }
    return found->second.allows(requestPath(splitUrl(address).path));
}

// Queues the addresses that the sitemaps of the start page's host list, up to pages of them,
// and writes a line for each sitemap passed over or cut. Sitemap files are neither stored nor
// counted as pages.
void queueSitemapAddresses(Indexer& indexer, const std::string& url, uint32_t pages,
                           RobotsByHost& robots, Frontier& frontier) {
    const std::string host = hostOf(url);
    robotsAllow(robots, url);
    FetchLimits limits = pageLimits();
    // Room for the header beside the protocol's largest sitemap.
    limits.maxBytes = kSitemapBytes + 64 * 1024;
    const auto mayFetch = [&robots](const std::string& address) {
        return robotsAllow(robots, address);
    };
    const SitemapFindings findings =
        readSitemaps(robots[host].sitemaps(), host, pages, limits, mayFetch);
    for (const std::string& note : findings.notes) indexer.progress.warning(note);
    for (const std::string& address : findings.addresses) frontier.add(address);
}

// What one fetch brought: the page text ("" when nothing came), why a certificate or a TLS
// handshake was refused or the body did not decode, the answer's validators, and, while
// excerpts are kept, the body as it came: the page's readable text keeps its case.
struct Fetched {
    std::string text;
    std::string refusal;
    Validators validators;
    std::string original;
    std::string failure;  // why there is no text, when a request was sent
};

// Why an answer gives no page to store (for a re-crawl: that is neither 304, 404 nor 410).
std::string keptBecause(const FetchAnswer& answer, const std::string& refusal) {
    if (!refusal.empty()) return refusal;
    if (answer.status == 0) return "no answer";
    if (answer.status >= 200 && answer.status <= 299) return "an empty page";
    return "the server answered " + std::to_string(answer.status);
}

// The body a page's readable text is taken from: only kept while excerpts are on.
std::string originalBody(const FetchAnswer& answer) {
    const bool kept = processSettings().excerpts && answer.status >= 200 && answer.status <= 299;
    return kept ? answer.body : std::string();
}

// An address of the frontier whose fetch runs ahead of the indexing.
struct InFlight {
    std::string address;
    std::string host;
    std::future<Fetched> fetched;
};

// Starts fetching address: in a thread of its own when inParallel, otherwise when its result is
// asked for. An empty address, one the extension filter refuses (which costs no request,
// robots.txt included) and one robots.txt disallows get an empty result at once.
InFlight startFetch(const std::string& address, RobotsByHost& robots, bool inParallel) {
    InFlight entry{address, hostOf(address), {}};
    if (address.empty() || !extensionAccepted(splitUrl(address).path) ||
        !robotsAllow(robots, address)) {
        std::promise<Fetched> nothing;
        nothing.set_value(Fetched());
        entry.fetched = nothing.get_future();
        return entry;
    }
    const FetchLimits limits = pageLimits();
    entry.fetched = std::async(inParallel ? std::launch::async : std::launch::deferred,
                               [address, limits] {
                                   Fetched fetched;
                                   const FetchAnswer answer =
                                       fetchAnswer(address, limits, &fetched.refusal);
                                   fetched.text = pageTextOf(answer);
                                   if (fetched.text.empty()) {
                                       fetched.failure = keptBecause(answer, fetched.refusal);
                                   }
                                   fetched.validators = {answer.lastModified, answer.etag};
                                   fetched.original = originalBody(answer);
                                   return fetched;
                               });
    return entry;
}

// Keeps the copy of a fetched page, indexes what was stored and queues its links. True when
// the page got into the index.
bool store(Indexer& indexer, const std::string& address, const Fetched& fetched,
           Frontier& frontier) {
    if (!fetched.refusal.empty()) {
        indexer.progress.problem(address + " not fetched: " + fetched.refusal);
    } else if (!fetched.failure.empty()) {
        indexer.progress.pageNotFetched(address, fetched.failure);
    }
    if (fetched.text.empty()) return false;
    const std::string path = pageFilePath(processSettings().importDirectory, address);
    std::string stored;
    // The index holds what the copy holds, so a copy that was not written is not indexed: an
    // older file at the same path would be read back in its place.
    if (!writePageFile(path, fetched.text) || !readLowerCasedFile(path, stored)) {
        indexer.progress.fileNotOpened(path);
        return false;
    }
    const int32_t pageId = indexer.indexPage(
        address, stored, fetched.original.empty() ? &fetched.text : &fetched.original);
    if (pageId == 0) return false;
    addStoredLinks(indexer, pageId, frontier);
    return true;
}

// Fetches and stores the frontier's addresses from its first on, in its order, until `pages` are
// added or the addresses run out (said when sayWhenShort); keeps each stored page's validators.
// Returns the pages added.
uint32_t crawlFrontier(Indexer& indexer, Frontier& frontier, RobotsByHost& robots,
                       ValidatorTable& validators, uint32_t pages, bool sayWhenShort) {
    const size_t parallel = processSettings().crawlParallel;
    const size_t perHost = processSettings().crawlPerHost;
    // The fetches under way, in frontier order from the next page to index on. Only the indexing
    // adds to the frontier, in the same order as a crawl fetching one page at a time, so the
    // pages, rows and lines come out as in such a crawl.
    std::deque<InFlight> window;
    size_t next = 0;  // the frontier position to start fetching next
    uint32_t added = 0;
    // A run of pages whose fetches have come: one transaction, or write locks under which MyISAM
    // writes the key blocks they change once a run. It ends before anything waits for a server
    // (a fetch not yet done, a robots.txt), so no search waits for the network and no
    // transaction stays open meanwhile. A run that is rolled back takes its pages off the count.
    // The validators of its pages are kept once it ends, outside the table locks.
    std::optional<StoreRun> run;
    uint32_t runPages = 0;
    uint32_t runAdded = 0;
    std::vector<std::pair<std::string, Validators>> runValidators;
    const auto endRun = [&] {
        if (!run) return;
        const uint32_t stored = run->finish();
        added -= runAdded - stored;
        run.reset();
        for (const auto& [address, kept] : runValidators) validators.keep(address, kept);
        runValidators.clear();
    };
    while (pages > 0 && added < pages && !indexer.mustStop()) {
        // Never more addresses ahead than pages still wanted: the one-at-a-time crawl would ask
        // for each of them too, so a server sees the same requests, only sooner.
        while (window.size() < parallel && window.size() < pages - added &&
               next < frontier.size()) {
            const std::string& address = frontier.at(next);
            const std::string host = hostOf(address);
            const auto sameHost = std::count_if(window.begin(), window.end(),
                                                [&](const InFlight& f) { return f.host == host; });
            if (static_cast<size_t>(sameHost) >= perHost) break;
            if (robots.count(host) == 0) endRun();
            window.push_back(startFetch(address, robots, parallel > 1));
            ++next;
        }
        if (window.empty()) {
            if (sayWhenShort) indexer.progress.notEnoughPages(added);
            break;
        }
        InFlight current = std::move(window.front());
        window.pop_front();
        if (runPages >= kPagesPerLock || indexer.runLost ||
            current.fetched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            endRun();
        }
        const Fetched fetched = current.fetched.get();
        if (!run) {
            run.emplace(indexer, TableLock::Writes::AnyChange);
            runPages = 0;
            runAdded = 0;
        }
        ++runPages;
        if (store(indexer, current.address, fetched, frontier)) {
            run->pageStored();
            ++added;
            ++runAdded;
            runValidators.emplace_back(current.address, fetched.validators);
        }
    }
    // The key blocks are written, or the transaction committed, when the run ends: part of the
    // crawl's time.
    endRun();
    return added;
}

}  // namespace

void Indexer::crawl(std::string url, uint32_t pages) {
    progress.crawlStarted(url, pages);
    Frontier frontier;
    RobotsByHost robots;
    ValidatorTable validators(*this);
    Stopwatch stopwatch;
    stopwatch.start();
    frontier.add(url);
    if (pages > 0 && processSettings().crawlSitemaps && !splitUrl(url).host.empty()) {
        queueSitemapAddresses(*this, url, pages, robots, frontier);
    }
    const uint32_t added = crawlFrontier(*this, frontier, robots, validators, pages, true);
    writeStopLine();
    stopwatch.stop();
    writeAddedLine(added, stopwatch.seconds());
}

namespace {

// A stored page a re-crawl visits, with what its last fetch sent.
struct StoredPage {
    int32_t id = 0;
    std::string url;
    Validators validators;
    // What the last fetch asked for: the url itself, or the index page a directory url stands
    // for (which the extension filter may refuse in its directory form).
    std::string address;
};

// The stored pages a re-crawl visits: those of host (all when ""), last fetched at least
// olderThanSeconds ago (any when 0), those fetched longest ago first, at most `pages`.
std::vector<StoredPage> pagesToVisit(Indexer& indexer, const ValidatorTable& validators,
                                     const std::string& host, uint32_t pages,
                                     int64_t olderThanSeconds) {
    mysqlpp::Query query = indexer.statement();
    if (validators.present()) {
        query << "select p.id, p.url, coalesce(v.lastmodified,''), coalesce(v.etag,''), "
                 "coalesce(v.address,'') from pages p left join validators v on v.url=p.url "
                 "where p.id>0";
    } else {
        query << "select p.id, p.url, '', '', '' from pages p where p.id>0";
    }
    if (!host.empty()) {
        const std::string prefix = host + "/";
        query << " and left(p.url," << prefix.size() << ")=" << mysqlpp::quote << prefix;
    }
    if (olderThanSeconds > 0 && validators.present()) {
        query << " and coalesce(v.fetched,0)<=unix_timestamp()-" << olderThanSeconds;
    }
    query << (validators.present() ? " order by coalesce(v.fetched,0), p.id" : " order by p.id")
          << " limit " << pages;
    const mysqlpp::StoreQueryResult result = query.store();
    std::vector<StoredPage> found;
    for (int32_t row = 0; row < rowCount(result); ++row) {
        const mysqlpp::Row& fields = rowAt(result, row);
        StoredPage page{static_cast<int32_t>(fields[0]), columnText(fields, 1),
                        {columnText(fields, 2), columnText(fields, 3)}, columnText(fields, 4)};
        if (page.address.empty()) page.address = page.url;
        found.push_back(std::move(page));
    }
    return found;
}

// Takes a page that is gone from its site out of the index: its word rows and its row in one
// run, then its validators and its copy. False when a statement failed (said on the way).
bool removeGonePage(Indexer& indexer, ValidatorTable& validators, const StoredPage& page) {
    {
        StoreRun run(indexer, TableLock::Writes::AnyChange);
        try {
            mysqlpp::Query query = indexer.statement();
            query << "delete from words where page=" << page.id;
            query.execute();
            query.reset();
            query << "delete from pages where id=" << page.id;
            query.execute();
            indexer.deletePositions(page.id);
        } catch (const mysqlpp::BadQuery& error) {
            indexer.reportFailure(error);
            return false;
        }
        run.pageStored();
        if (run.finish() != 1) return false;
    }
    validators.forget(page.url);
    std::error_code ignored;
    std::filesystem::remove(pageFilePath(processSettings().importDirectory, page.address), ignored);
    return true;
}

// A re-crawl's conditional fetch: its answer, and why a TLS handshake was refused.
struct VisitAnswer {
    FetchAnswer answer;
    std::string refusal;
};

// A stored page whose fetch runs ahead of the re-crawl's changes.
struct PendingVisit {
    const StoredPage* page;  // not owned: an entry of the re-crawl's list
    std::string host;
    bool allowed;  // robots.txt lets it be fetched; nothing is fetched otherwise
    std::future<VisitAnswer> answer;
};

PendingVisit startVisit(const StoredPage& page, RobotsByHost& robots, bool inParallel) {
    PendingVisit visit{&page, hostOf(page.address), robotsAllow(robots, page.address), {}};
    if (!visit.allowed) return visit;
    const FetchLimits limits = pageLimits();
    visit.answer = std::async(inParallel ? std::launch::async : std::launch::deferred,
                              [address = page.address, conditions = page.validators, limits] {
                                  VisitAnswer result;
                                  result.answer =
                                      fetchAnswer(address, limits, conditions, &result.refusal);
                                  return result;
                              });
    return visit;
}

}  // namespace

void Indexer::recrawl(const std::string& host, uint32_t pages, int64_t olderThanSeconds) {
    Stopwatch stopwatch;
    stopwatch.start();
    ValidatorTable validators(*this);
    if (!validators.present()) {
        progress.note("There is no validators table: every page is fetched in full "
                      "(scripts/schema.sql makes it).");
    }
    // Stored urls hold the scheme, and the host as the links named it: in lower case, since
    // the crawl lowers the case of every page.
    const std::string site = host.empty() ? "" : hostOf(host);
    std::vector<StoredPage> visits;
    try {
        visits = pagesToVisit(*this, validators, site, pages, olderThanSeconds);
    } catch (const mysqlpp::BadQuery& error) {
        reportFailure(error);
        return;
    }
    progress.note("Re-crawling " + std::to_string(visits.size()) + " stored pages" +
                  (site.empty() ? "" : " of " + site));
    uint32_t unchanged = 0, changed = 0, removed = 0, failed = 0;
    RobotsByHost robots;
    // The links of changed pages, for the crawl that follows the visits; pages already stored
    // are passed over there.
    Frontier changedLinks;
    // Fetches run ahead as the crawl's do (crawl_parallel, at most crawl_per_host to one host);
    // the answers are taken in order and only this thread changes the index.
    const size_t parallel = processSettings().crawlParallel;
    const size_t perHost = processSettings().crawlPerHost;
    std::deque<PendingVisit> window;
    size_t nextVisit = 0;
    while (!mustStop()) {
        while (window.size() < parallel && nextVisit < visits.size()) {
            const std::string host = hostOf(visits[nextVisit].address);
            const auto sameHost =
                std::count_if(window.begin(), window.end(),
                              [&](const PendingVisit& v) { return v.host == host; });
            if (static_cast<size_t>(sameHost) >= perHost) break;
            window.push_back(startVisit(visits[nextVisit], robots, parallel > 1));
            ++nextVisit;
        }
        if (window.empty()) break;
        PendingVisit current = std::move(window.front());
        window.pop_front();
        const StoredPage& page = *current.page;
        if (!current.allowed) {
            progress.problem(page.url + " kept: robots.txt now disallows it");
            ++failed;
            continue;
        }
        const VisitAnswer visitAnswer = current.answer.get();
        const FetchAnswer& answer = visitAnswer.answer;
        const std::string& refusal = visitAnswer.refusal;
        const bool validatorSent =
            !page.validators.lastModified.empty() || !page.validators.etag.empty();
        if (answer.status == 304 && validatorSent) {
            validators.touch(page.url);
            ++unchanged;
            continue;
        }
        if (answer.status == 304) {
            progress.problem(page.url + " kept: the server answered 304 Not Modified to a request "
                                        "without validators");
            ++failed;
            continue;
        }
        if (answer.status == 404 || answer.status == 410) {
            if (removeGonePage(*this, validators, page)) {
                progress.note("Removed " + page.url + ": the server answered " +
                              std::to_string(answer.status));
                ++removed;
            } else {
                ++failed;
            }
            continue;
        }
        Fetched fetched{pageTextOf(answer), refusal, {answer.lastModified, answer.etag},
                        originalBody(answer), {}};
        if (fetched.text.empty()) {
            progress.problem(page.url + " kept: " + keptBecause(answer, refusal));
            ++failed;
            continue;
        }
        fetched.refusal.clear();
        bool stored = false;
        {
            StoreRun run(*this, TableLock::Writes::AnyChange);
            updateExisting = true;
            if (store(*this, page.address, fetched, changedLinks)) {
                run.pageStored();
                stored = run.finish() == 1;
            }
        }
        if (stored) {
            validators.keep(page.address, fetched.validators);
            ++changed;
        } else {
            ++failed;
        }
    }
    validators.flushTouches();
    // New links go through the crawl as it queues them, within the count of pages asked for.
    Frontier newLinks;
    for (size_t position = 0; position < changedLinks.size(); ++position) {
        const std::string& address = changedLinks.at(position);
        try {
            mysqlpp::Query query = statement();
            query << "select count(*) from pages where url=" << mysqlpp::quote
                  << storedUrl(address);
            const mysqlpp::StoreQueryResult result = query.store();
            if (rowCount(result) == 1 && static_cast<int>(rowAt(result, 0)[0]) == 0) {
                newLinks.add(address);
            }
        } catch (const mysqlpp::BadQuery& error) {
            reportFailure(error);
            break;
        }
    }
    const uint32_t visited = unchanged + changed + removed + failed;
    uint32_t added = 0;
    if (newLinks.size() > 0 && visited < pages && !mustStop()) {
        added = crawlFrontier(*this, newLinks, robots, validators, pages - visited, false);
    }
    writeStopLine();
    stopwatch.stop();
    progress.note("Re-crawled " + std::to_string(visited) + " pages in " +
                  std::to_string(stopwatch.seconds()) + " seconds: " + std::to_string(unchanged) +
                  " unchanged, " + std::to_string(changed) + " changed, " +
                  std::to_string(removed) + " removed, " + std::to_string(failed) + " failed; " +
                  std::to_string(added) + " new pages added.");
}
