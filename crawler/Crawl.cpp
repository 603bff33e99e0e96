#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "crawler/Fetcher.h"
#include "crawler/PageFile.h"
#include "crawler/Robots.h"
#include "db/Connection.h"
#include "db/DbSettings.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "indexer/Indexer.h"
#include "indexer/PageScanner.h"
#include "indexer/WordTable.h"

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

// Adds the links that indexing stored for the page to the frontier, in their stored order, each
// without its fragment: addresses that differ only there name one page, fetched and stored once.
// Only the referers column: the rest of the row holds the page's whole text.
void addStoredLinks(Indexer& indexer, int32_t pageId, WordTable& frontier) {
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
    const mysqlpp::String& column = rowAt(result, 0)[0];
    const std::string referers(column.data(), column.length());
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

FetchTimeouts pageLimits() {
    FetchTimeouts limits;
    limits.pageMs = dbSettings().crawlPageSeconds * 1000;
    limits.maxBytes = dbSettings().crawlPageBytes;
    return limits;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The robots.txt rules of each host (scheme, name and port) met in one crawl, fetched once.
using RobotsByHost = std::map<std::string, RobotsRules>;

// Whether robots.txt lets the crawl fetch address. A robots.txt that is missing or cannot be
// reached allows everything; a server error disallows the whole host for this crawl.
bool robotsAllow(RobotsByHost& robots, const std::string& address) {
    const UrlParts parts = splitUrl(address);
    const std::string host = (parts.secure ? "https://" : "http://") + lowerCase(parts.host);
    auto found = robots.find(host);
    if (found == robots.end()) {
        FetchTimeouts limits = pageLimits();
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
    return found->second.allows(requestPath(parts.path));
}

// Fetches the page at address, keeps its copy, indexes what was stored and queues its links.
// True when the page got into the index.
bool visit(Indexer& indexer, const std::string& address, WordTable& frontier,
           RobotsByHost& robots) {
    // The filter first: a refused address costs no request, robots.txt included.
    if (!extensionAccepted(splitUrl(address).path)) return false;
    if (!robotsAllow(robots, address)) return false;
    const FetchTimeouts limits = pageLimits();
    std::string refusal;
    const std::string text = fetchPage(address, limits, &refusal);
    if (!refusal.empty()) {
        std::cout << "<font color=\"red\">" << htmlEscape(address) << " not fetched: "
                  << htmlEscape(refusal) << "</font><br>" << std::endl;
    }
    if (text.empty()) return false;
    const std::string path = pageFilePath(dbSettings().importDirectory, address);
    std::string stored;
    // The index holds what the copy holds, so a copy that was not written is not indexed: an
    // older file at the same path would be read back in its place.
    if (!writePageFile(path, text) || !readLowerCasedFile(path, stored)) {
        std::cout << htmlEscape(path) << " failed to open" << std::endl;
        return false;
    }
    const int32_t pageId = indexer.indexPage(address, stored);
    if (pageId == 0) return false;
    addStoredLinks(indexer, pageId, frontier);
    return true;
}

}  // namespace

void Indexer::crawl(std::string url, uint32_t pages) {
    std::cout << "<font size=5 color=Green>Crawling from " << htmlEscape(url) << " and looking for "
              << pages << " other pages</font><br>" << std::endl;
    // A set of the addresses seen, and through its insertion order the queue of those to visit.
    WordTable frontier;
    RobotsByHost robots;
    Stopwatch stopwatch;
    stopwatch.start();
    frontier.add(url);
    uint32_t added = 0;
    for (size_t position = 0; pages > 0 && added < pages && !connectionLost; ++position) {
        if (position >= frontier.size()) {
            std::cout << "<h1>Not enough pages found so I stopped after adding " << added
                      << " pages!</h1>" << std::endl;
            break;
        }
        // A copy: visiting adds entries, which may move the one being read.
        const std::string address = frontier.entry(position).word;
        if (!address.empty() && visit(*this, address, frontier, robots)) ++added;
    }
    if (connectionLost) writeConnectionLostLine();
    stopwatch.stop();

    const double seconds = stopwatch.seconds();
    // With no page added the average would be 0/0; it is shown as 0.
    const double secondsPerPage = added > 0 ? seconds / added : 0.0;
    std::cout << "<font size=5 color=red>Added " << added << " Pages in " << seconds
              << " seconds ~" << secondsPerPage << " seconds a page.</font>" << std::endl;
}
