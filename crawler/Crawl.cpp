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

// What one fetch brought: the page text ("" when nothing came) and why a certificate or a TLS
// handshake was refused.
struct Fetched {
    std::string text;
    std::string refusal;
};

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
                                   fetched.text = fetchPage(address, limits, &fetched.refusal);
                                   return fetched;
                               });
    return entry;
}

// Keeps the copy of a fetched page, indexes what was stored and queues its links. True when
// the page got into the index.
bool store(Indexer& indexer, const std::string& address, const Fetched& fetched,
           Frontier& frontier) {
    if (!fetched.refusal.empty()) {
        std::cout << "<font color=\"red\">" << htmlEscape(address) << " not fetched: "
                  << htmlEscape(fetched.refusal) << "</font><br>" << std::endl;
    }
    if (fetched.text.empty()) return false;
    const std::string path = pageFilePath(processSettings().importDirectory, address);
    std::string stored;
    // The index holds what the copy holds, so a copy that was not written is not indexed: an
    // older file at the same path would be read back in its place.
    if (!writePageFile(path, fetched.text) || !readLowerCasedFile(path, stored)) {
        std::cout << htmlEscape(path) << " failed to open" << std::endl;
        return false;
    }
    const int32_t pageId = indexer.indexPage(address, stored, &fetched.text);
    if (pageId == 0) return false;
    addStoredLinks(indexer, pageId, frontier);
    return true;
}

}  // namespace

void Indexer::crawl(std::string url, uint32_t pages) {
    std::cout << "<font size=5 color=Green>Crawling from " << htmlEscape(url) << " and looking for "
              << pages << " other pages</font><br>" << std::endl;
    Frontier frontier;
    RobotsByHost robots;
    Stopwatch stopwatch;
    stopwatch.start();
    frontier.add(url);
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
    std::optional<StoreRun> run;
    uint32_t runPages = 0;
    uint32_t runAdded = 0;
    const auto endRun = [&] {
        if (!run) return;
        const uint32_t stored = run->finish();
        added -= runAdded - stored;
        run.reset();
    };
    while (pages > 0 && added < pages && !mustStop()) {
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
            std::cout << "<h1>Not enough pages found so I stopped after adding " << added
                      << " pages!</h1>" << std::endl;
            break;
        }
        InFlight current = std::move(window.front());
        window.pop_front();
        if (runPages >= kPagesPerLock || runLost ||
            current.fetched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            endRun();
        }
        const Fetched fetched = current.fetched.get();
        if (!run) {
            run.emplace(*this, TableLock::Writes::AnyChange);
            runPages = 0;
            runAdded = 0;
        }
        ++runPages;
        if (store(*this, current.address, fetched, frontier)) {
            run->pageStored();
            ++added;
            ++runAdded;
        }
    }
    // The key blocks are written, or the transaction committed, when the run ends: part of the
    // crawl's time.
    endRun();
    writeStopLine();
    stopwatch.stop();
    writeAddedLine(added, stopwatch.seconds());
}
