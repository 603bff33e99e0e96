#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crawler/BodyDecoder.h"
#include "crawler/Fetcher.h"

// The sitemap protocol's limits for one file: addresses listed, and bytes once uncompressed.
constexpr size_t kSitemapAddresses = 50000;
constexpr size_t kSitemapBytes = 50 * 1024 * 1024;
// Sitemap files one crawl reads, index files included, and how deep files may nest: an index
// (depth 1) may name an index (2) that names sitemaps (3), whose own index entries are not read.
constexpr size_t kSitemapFiles = 100;
constexpr int kSitemapDepth = 3;

// One sitemap file, a urlset or a sitemapindex, read with expat as it arrives; a file that is
// gzip-compressed as a whole (sitemap.xml.gz) is inflated first. Reads at most
// kSitemapAddresses addresses and kSitemapBytes of XML: past either it stops and keeps what it
// has. Of the addresses it keeps the first `keep`, so that memory stays with what is wanted.
class SitemapParser {
public:
    enum class Kind { Unknown, UrlSet, Index };
    enum class State { Reading, Cut, Bad };

    explicit SitemapParser(size_t keep = kSitemapAddresses);
    ~SitemapParser();
    SitemapParser(const SitemapParser&) = delete;
    SitemapParser& operator=(const SitemapParser&) = delete;

    // False once reading should stop: the file is bad, or a limit is reached (state() says
    // which).
    bool feed(const char* data, size_t size);
    // At the end of the file: Bad when it is not a whole urlset or sitemapindex.
    void finish();

    State state() const { return currentState; }
    Kind kind() const { return currentKind; }
    // The first `keep` <loc> texts in order, blanks around them dropped: pages of a urlset,
    // sitemaps of an index. Empty for a Bad file.
    const std::vector<std::string>& locations() const { return found; }
    // Why the file is Bad or Cut; "" otherwise.
    const std::string& note() const { return why; }

private:
    struct Expat;  // the parser and its callbacks

    bool parse(const char* data, size_t size, bool last);
    bool stop(State state, const std::string& reason);

    std::unique_ptr<Expat> expat;
    State currentState = State::Reading;
    Kind currentKind = Kind::Unknown;
    size_t keep;
    size_t listed = 0;  // addresses read, kept or not
    std::vector<std::string> found;
    std::string why;
    size_t xmlBytes = 0;
    std::string start;  // the first byte, until the second tells whether it is gzip
    bool compressionKnown = false;
    std::unique_ptr<BodyDecoder> inflater;  // null for a plain file
};

// The addresses one crawl takes from sitemaps, and one line for each file that was passed over
// or cut, saying why.
struct SitemapFindings {
    std::vector<std::string> addresses;  // as the crawl queues links: lower case, no fragment
    std::vector<std::string> notes;
    size_t filesRead = 0;
};

// Reads the sitemaps at urls (those robots.txt names) and then firstHost's /sitemap.xml, index
// files followed kSitemapDepth deep, each file once and at most kSitemapFiles in all, until
// maxAddresses are found. A file whose fetch mayFetch refuses is not asked for. Only addresses
// on the host of the file that lists them, or on firstHost ("http://name:port"), are taken. The
// /sitemap.xml that firstHost may not have is passed over without a note when it is missing or
// no sitemap.
SitemapFindings readSitemaps(const std::vector<std::string>& urls, const std::string& firstHost,
                             size_t maxAddresses, const FetchLimits& limits,
                             const std::function<bool(const std::string&)>& mayFetch);
