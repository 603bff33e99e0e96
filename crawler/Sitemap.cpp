/*
 * Collects page addresses from sitemaps, following index files to the files they name.
 * readSitemaps takes sitemap addresses from a queue, streams each file through its own
 * SitemapParser, and puts what the parser lists back in the queue (an index) or into the findings
 * (a urlset). Within the parser, feed tells gzip from plain XML by the first two bytes, parse
 * passes the XML to expat under the size limit, and the expat callbacks fill the parser's fields.
 * Once the state has left Reading, later calls do nothing. finish has to follow the last feed
 * before the result is read.
 */
#include "crawler/Sitemap.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include <expat.h>

#include "crawler/BodyDecoder.h"
#include "util/Text.h"

namespace {

// A <loc> longer than this is no address: the protocol's limit.
const size_t kMaxLocationBytes = 2048;
// Compressed bytes inflated at a time.
const size_t kInflatedSlice = 1024;

// The element's name without a namespace prefix.
std::string localName(const XML_Char* name) {
    // The parser is created without namespace handling, so names arrive as written: "sm:urlset"
    // gives "urlset".
    const std::string full(name);
    const size_t colon = full.rfind(':');
    return colon == std::string::npos ? full : full.substr(colon + 1);
}

}  // namespace

// Expat's callbacks get this object as their user data. depth counts the open elements, the root
// being 1, and an address is a loc at depth 3 (urlset, url, loc). An image:loc within an
// image:image lies at depth 4 and is left out.
struct SitemapParser::Expat {
    explicit Expat(SitemapParser& owner) : owner(owner), parser(XML_ParserCreate(nullptr)) {}
    ~Expat() {
        if (parser) XML_ParserFree(parser);
    }

    static void startElement(void* data, const XML_Char* name, const XML_Char**) {
        Expat& self = *static_cast<Expat*>(data);
        ++self.depth;
        const std::string element = localName(name);
        if (self.depth == 1) {
            if (element == "urlset") {
                self.owner.currentKind = Kind::UrlSet;
            } else if (element == "sitemapindex") {
                self.owner.currentKind = Kind::Index;
            } else {
                self.owner.stop(State::Bad, "its root element is " + element +
                                                ", not urlset or sitemapindex");
            }
        } else if (self.depth == 3 && element == "loc") {
            // Tested when a further loc opens, so a file with exactly kSitemapAddresses addresses
            // is not cut.
            if (self.owner.listed >= kSitemapAddresses) {
                self.owner.stop(State::Cut, "it lists more than " +
                                                std::to_string(kSitemapAddresses) +
                                                " addresses: the rest are passed over");
                return;
            }
            self.inLocation = true;
            self.location.clear();
        }
    }

    static void endElement(void* data, const XML_Char*) {
        Expat& self = *static_cast<Expat*>(data);
        if (self.depth == 3 && self.inLocation) {
            self.inLocation = false;
            const std::string text = trimmed(self.location);
            // The length is taken before trimming. An empty or overlong loc does not count in
            // listed, while an address beyond keep counts although it is not stored.
            if (!text.empty() && self.location.size() <= kMaxLocationBytes) {
                if (self.owner.found.size() < self.owner.keep) self.owner.found.push_back(text);
                ++self.owner.listed;
            }
        }
        --self.depth;
    }

    static void text(void* data, const XML_Char* characters, int length) {
        Expat& self = *static_cast<Expat*>(data);
        // Expat may deliver the text of one loc in several calls, so the pieces are joined. Past
        // kMaxLocationBytes nothing more is added; the excess already there makes endElement drop
        // the address.
        if (!self.inLocation || self.location.size() > kMaxLocationBytes) return;
        self.location.append(characters, static_cast<size_t>(length));
    }

    SitemapParser& owner;
    XML_Parser parser;
    int depth = 0;
    bool inLocation = false;
    std::string location;
};

// The member expat is declared first and so is built before the others: its constructor may store
// the reference to this object but not read through it.
SitemapParser::SitemapParser(size_t keep) : expat(std::make_unique<Expat>(*this)), keep(keep) {
    // With the state Bad, feed and finish return before they could hand expat a null parser.
    if (!expat->parser) {
        currentState = State::Bad;
        why = "the XML parser is not available";
        return;
    }
    XML_SetUserData(expat->parser, expat.get());
    XML_SetElementHandler(expat->parser, &Expat::startElement, &Expat::endElement);
    XML_SetCharacterDataHandler(expat->parser, &Expat::text);
}

// Defined here because unique_ptr can destroy an Expat only where that type is complete.
SitemapParser::~SitemapParser() = default;

// The first reason stands, and the result is false so that callers can return it as their own.
// Called from a callback, XML_StopParser makes the running XML_Parse fail, which parse tells from
// malformed XML by the changed state. A Cut file keeps its addresses, a Bad one loses them.
bool SitemapParser::stop(State state, const std::string& reason) {
    if (currentState != State::Reading) return false;
    currentState = state;
    why = reason;
    if (state == State::Bad) found.clear();
    XML_StopParser(expat->parser, XML_FALSE);
    return false;
}

bool SitemapParser::parse(const char* data, size_t size, bool last) {
    if (currentState != State::Reading) return false;
    bool over = false;
    // xmlBytes never exceeds kSitemapBytes, so the subtraction cannot wrap. With 10 bytes left and
    // 25 given, 10 are parsed and over is set; last is then held back, or expat would report the
    // shortened document as unfinished.
    if (size > kSitemapBytes - xmlBytes) {
        size = kSitemapBytes - xmlBytes;
        over = true;
    }
    xmlBytes += size;
    if (XML_Parse(expat->parser, data, static_cast<int>(size), last && !over) ==
            XML_STATUS_ERROR &&
        currentState == State::Reading) {
        const XML_Error error = XML_GetErrorCode(expat->parser);
        return stop(State::Bad, std::string("it is not well-formed XML (") +
                                    XML_ErrorString(error) + " at line " +
                                    std::to_string(XML_GetCurrentLineNumber(expat->parser)) +
                                    ")");
    }
    if (over && currentState == State::Reading) {
        return stop(State::Cut, "it is larger than " + std::to_string(kSitemapBytes >> 20) +
                                    " MB: the rest is passed over");
    }
    return currentState == State::Reading;
}

bool SitemapParser::feed(const char* data, size_t size) {
    if (currentState != State::Reading) return false;
    if (!compressionKnown) {
        // A gzip file starts with the bytes 1f 8b; one byte alone cannot tell.
        start.append(data, size);
        if (start.size() < 2) return true;
        compressionKnown = true;
        if (static_cast<unsigned char>(start[0]) == 0x1f &&
            static_cast<unsigned char>(start[1]) == 0x8b) {
            // One byte over the limit, so that a file larger than it is seen to be.
            inflater = std::make_unique<BodyDecoder>(BodyDecoder::Transfer::WholeStream,
                                                     ContentCoding::Gzip, kSitemapBytes + 1);
        }
        // The held bytes go through feed again; compressionKnown is now set, so that call goes on
        // to the plain or the gzip path below.
        const std::string first = std::move(start);
        start.clear();
        return feed(first.data(), first.size());
    }
    if (!inflater) return parse(data, size, false);
    // A slice at a time, so that what one slice expands to stays small.
    for (size_t at = 0; at < size; at += kInflatedSlice) {
        std::string xml;
        const bool good = inflater->feed(data + at, std::min(kInflatedSlice, size - at), xml);
        // Parsed before good is looked at: a limit reached in this slice makes the file Cut, with
        // its addresses kept, even when the decoder fails on the same slice.
        if (!xml.empty() && !parse(xml.data(), xml.size(), false)) return false;
        if (!good) return stop(State::Bad, "it is gzip-compressed and does not decode");
    }
    return true;
}

void SitemapParser::finish() {
    if (currentState != State::Reading) return;
    if (!compressionKnown && start.empty()) {
        stop(State::Bad, "it is empty");
        return;
    }
    // A file of one byte is still held back by the gzip test, so it is parsed as plain text now.
    if (!compressionKnown && !start.empty()) {
        compressionKnown = true;
        const std::string first = std::move(start);
        start.clear();
        if (!parse(first.data(), first.size(), false)) return;
    }
    // The empty last piece tells expat that the document is over: elements still open, or a
    // missing root, become an error here.
    if (!parse("", 0, true)) return;
    if (currentKind == Kind::Unknown) stop(State::Bad, "it is empty");
}

namespace {

struct Pending {
    std::string url;
    // 1 for the given urls and the probe, one more for each index on the way to the file.
    int depth;
    bool probe;  // the host's /sitemap.xml, asked for whether or not it is there
};

// "http://name:port" or "https://name:port" of an absolute http or https address, in lower
// case; "" for anything else.
std::string hostPart(const std::string& url) {
    const std::string lower = asciiLower(url);
    size_t schemeEnd = 0;
    if (lower.compare(0, 7, "http://") == 0) {
        schemeEnd = 7;
    } else if (lower.compare(0, 8, "https://") == 0) {
        schemeEnd = 8;
    } else {
        return "";
    }
    const size_t end = lower.find_first_of("/?#", schemeEnd);
    if (end == schemeEnd) return "";
    return lower.substr(0, end);
}

// The address as the crawl queues the links it finds: in lower case like the page text they
// come from, without a fragment.
std::string crawlAddress(const std::string& url) {
    return asciiLower(url.substr(0, url.find('#')));
}

}  // namespace

SitemapFindings readSitemaps(const std::vector<std::string>& urls, const std::string& firstHost,
                             size_t maxAddresses, const FetchLimits& limits,
                             const std::function<bool(const std::string&)>& mayFetch) {
    SitemapFindings findings;
    // First in, first out: the given urls, then the probe, then the files that indexes name, level
    // by level.
    std::deque<Pending> pending;
    for (const std::string& url : urls) pending.push_back({url, 1, false});
    pending.push_back({firstHost + "/sitemap.xml", 1, true});
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> queued;
    while (!pending.empty() && findings.addresses.size() < maxAddresses) {
        const Pending file = pending.front();
        pending.pop_front();
        const std::string name = "sitemap " + file.url;
        const std::string fileHost = hostPart(file.url);
        // Entered before the other tests, so a file that is refused or fails is not tried again
        // either. When urls already holds /sitemap.xml, that entry comes first and gets the notes,
        // and the probe is dropped silently.
        if (!seen.insert(asciiLower(file.url.substr(0, file.url.find('#')))).second) {
            if (!file.probe) findings.notes.push_back(name + " is named again: passed over");
            continue;
        }
        if (fileHost.empty()) {
            findings.notes.push_back(name + " is no http or https address: passed over");
            continue;
        }
        // One note stands for all files still waiting, as the loop ends here.
        if (findings.filesRead >= kSitemapFiles) {
            findings.notes.push_back(name + " is passed over: a crawl reads at most " +
                                     std::to_string(kSitemapFiles) + " sitemap files");
            break;
        }
        if (!mayFetch(file.url)) {
            if (!file.probe) findings.notes.push_back(name + " is disallowed by robots.txt");
            continue;
        }
        // Enough for the addresses still wanted, or for the files an index may still name.
        SitemapParser parser(std::max(maxAddresses - findings.addresses.size(), kSitemapFiles));
        std::string refusal;
        const int status = fetchStreamed(
            file.url, limits,
            [&parser](const std::string& piece) { return parser.feed(piece.data(), piece.size()); },
            ExtensionRule::AnyExtension, &refusal);
        // Failed fetches count too, so kSitemapFiles bounds the requests and not just the files
        // parsed.
        ++findings.filesRead;
        if (status < 200 || status > 299) {
            if (file.probe) continue;
            const std::string reason = !refusal.empty() ? refusal
                                       : status == 0    ? "no answer"
                                                        : "status " + std::to_string(status);
            findings.notes.push_back(name + " not fetched: " + reason);
            continue;
        }
        parser.finish();
        if (parser.state() == SitemapParser::State::Bad) {
            if (!file.probe) findings.notes.push_back(name + " is passed over: " + parser.note());
            continue;
        }
        // No continue here: the addresses read before the cut are still used.
        if (parser.state() == SitemapParser::State::Cut) {
            findings.notes.push_back(name + " is cut: " + parser.note());
        }
        // An index at depth 2 still queues its files at depth 3; an index found at depth 3 queues
        // nothing.
        if (parser.kind() == SitemapParser::Kind::Index && file.depth >= kSitemapDepth) {
            findings.notes.push_back(name + " is an index nested " +
                                     std::to_string(file.depth) +
                                     " deep: its sitemaps are passed over");
            continue;
        }
        size_t elsewhere = 0;
        for (const std::string& location : parser.locations()) {
            const std::string host = hostPart(location);
            // Applies to the files an index names as well as to pages, so an index cannot lead the
            // crawl to a third host.
            if (host.empty() || (host != fileHost && host != firstHost)) {
                ++elsewhere;
                continue;
            }
            if (parser.kind() == SitemapParser::Kind::Index) {
                pending.push_back({location, file.depth + 1, false});
                continue;
            }
            if (findings.addresses.size() >= maxAddresses) break;
            const std::string address = crawlAddress(location);
            // queued spans all files, so a page listed in two sitemaps is taken once and uses up
            // one place of maxAddresses.
            if (queued.insert(address).second) findings.addresses.push_back(address);
        }
        if (elsewhere > 0) {
            findings.notes.push_back(name + ": " + std::to_string(elsewhere) +
                                     (elsewhere == 1 ? " address" : " addresses") +
                                     " on other hosts passed over");
        }
    }
    return findings;
}
