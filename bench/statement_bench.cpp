// Times the statements a search sends, with no process start and no HTTP: one persistent
// connection, and the search run as the program runs it, its page written nowhere.
//
// Usage: statement_bench QUERIES ROUNDS
//   QUERIES: lines "word<TAB>query string" or "phrase<TAB>query string" as bench/search.sh
//   reads them ("#" starts a comment); each query string is "mode=search&find=..." with an
//   optional "&start=...&end=...". The database is the one VORNIK_CONFIG names. Prints per query
//   the median, the result count and a checksum of the page (the time figure left out), so two
//   builds can be held to the same pages; then the median, 95th percentile and slowest of all.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/ConnectionPool.h"
#include "search/ResultsPage.h"
#include "search/SearchRequest.h"
#include "search/SearchRun.h"
#include "tests/support/CoutCapture.h"

namespace {

struct Query {
    std::string kind;
    std::string text;
};

// The page with the figure after "search took: " cut out.
std::string withoutTime(const std::string& page) {
    const std::string mark = " search took: ";
    const size_t at = page.find(mark);
    if (at == std::string::npos) return page;
    const size_t after = page.find(" seconds", at);
    return page.substr(0, at + mark.size()) + page.substr(after);
}

// Median, 95th percentile (nearest rank) and slowest.
std::string summary(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    char line[64];
    std::snprintf(line, sizeof line, "%8.2f %8.2f %8.2f", times[(n - 1) / 2],
                  times[(n * 95 + 99) / 100 - 1], times[n - 1]);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: statement_bench QUERIES ROUNDS" << std::endl;
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::cerr << "statement_bench: cannot read " << argv[1] << std::endl;
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[2]));
    std::vector<Query> queries;
    for (std::string line; std::getline(list, line);) {
        const size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        queries.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    const std::string prefix = "mode=search";
    ConnectionLease connection = ConnectionLease::take();
    std::vector<double> all;
    std::printf("%-7s %-34s %9s %9s %16s\n", "kind", "query", "median ms", "results",
                "page checksum");
    for (const Query& query : queries) {
        if (query.text.compare(0, prefix.size(), prefix) != 0) {
            std::cerr << "statement_bench: not a search: " << query.text << std::endl;
            return 2;
        }
        std::vector<double> times;
        std::string page;
        int32_t total = 0;
        for (int round = 0; round < rounds; ++round) {
            const SearchRequest request = readSearchRest(query.text.substr(prefix.size()));
            SearchRun run(std::move(connection), processSettings().searchTimeLimit);
            CoutCapture capture;
            const auto begin = std::chrono::steady_clock::now();
            const SearchResult result = run.search(request);
            writeResultsPage(result);
            const auto finish = std::chrono::steady_clock::now();
            connection = run.release();
            times.push_back(std::chrono::duration<double, std::milli>(finish - begin).count());
            page = withoutTime(capture.text());
            total = result.total;
        }
        all.insert(all.end(), times.begin(), times.end());
        std::sort(times.begin(), times.end());
        const size_t find = query.text.find("find=");
        std::printf("%-7s %-34.34s %9.2f %9d %16zx\n", query.kind.c_str(),
                    find == std::string::npos ? "" : query.text.substr(find + 5).c_str(),
                    times[(times.size() - 1) / 2], total, std::hash<std::string>{}(page));
    }
    std::printf("\nms per search, statements only, one connection (%d rounds per query)\n", rounds);
    std::printf("%-10s %8s %8s %8s %8s\n", "", "searches", "median", "p95", "max");
    std::printf("%-10s %8zu %s\n", "statements", all.size(), summary(all).c_str());
    return 0;
}
