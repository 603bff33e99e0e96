/*
 * Checks a streaming sitemap parser on its own, then a reader that fetches sitemaps over HTTP. The
 * parser tests build XML with urlSet and sitemapIndex and push it through feed and finish, mostly
 * by way of parseInPieces. The reader tests write the same kind of text into a temporary
 * directory, serve it with local lighttpd instances and compare the addresses, the notes and the
 * number of files read. Expected vectors are compared in order, so they also fix the order in
 * which sitemaps are visited. Files must be on disk before readSitemaps runs, since it fetches
 * them during the call.
 */
#include "crawler/Sitemap.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Compressed.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/TempDir.h"

namespace {

const char kUrlSetStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";

// Locations go into the XML as they are, so a caller that needs well-formed text must escape an
// ampersand itself.
std::string urlSet(const std::vector<std::string>& locations) {
    std::string xml = kUrlSetStart;
    for (const std::string& location : locations) {
        xml += "  <url><loc>" + location + "</loc><lastmod>2026-01-01</lastmod></url>\n";
    }
    return xml + "</urlset>\n";
}

std::string sitemapIndex(const std::vector<std::string>& locations) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const std::string& location : locations) {
        xml += "<sitemap><loc>" + location + "</loc></sitemap>\n";
    }
    return xml + "</sitemapindex>\n";
}

// Keeps its own copies of the results, because the parser is gone once parseInPieces returns. The
// field order must match the braces of that return statement.
struct Parsed {
    SitemapParser::State state;
    SitemapParser::Kind kind;
    std::vector<std::string> locations;
    std::string note;
};

// Stops at the first feed that returns false, but calls finish in either case: for an empty file
// the loop body does not run at all, and finish alone leads to the verdict. pieceSize must not be
// 0, or the loop would not advance.
Parsed parseInPieces(const std::string& file, size_t pieceSize) {
    SitemapParser parser;
    for (size_t at = 0; at < file.size(); at += pieceSize) {
        // substr shortens the last piece: 250 bytes in pieces of 100 arrive as 100, 100 and 50.
        const std::string piece = file.substr(at, pieceSize);
        if (!parser.feed(piece.data(), piece.size())) break;
    }
    parser.finish();
    return {parser.state(), parser.kind(), parser.locations(), parser.note()};
}

FetchLimits shortLimits() {
    FetchLimits limits;
    limits.connectMs = 2000;
    limits.receiveMs = 1000;
    limits.pageMs = 5000;
    // The fetch may take 64 KB more than kSitemapBytes, so a file slightly over that size is not
    // stopped by this limit.
    limits.maxBytes = kSitemapBytes + 64 * 1024;
    return limits;
}

void writeFile(const std::string& path, const std::string& text) {
    // An ofstream does not create missing directories, so /maps has to exist before the file is
    // opened.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode and the string's own length carry gzip bytes through unchanged, zero bytes
    // included. The temporary stream is closed at the end of the statement, so the file is
    // complete when a server reads it.
    std::ofstream(path, std::ios::binary) << text;
}

bool allowEverything(const std::string&) {
    return true;
}

}  // namespace

TEST(SitemapParser, ReadsUrlSetsAndIndexesInAnyForm) {
    using S = SitemapParser::State;
    using K = SitemapParser::Kind;
    // The addresses as they should come out: the files spell the ampersand as an entity, and the
    // parser hands it over decoded.
    const std::vector<std::string> two = {"http://h/a.html", "http://h/b?x=1&y=2"};
    struct Case {
        std::string what;
        std::string file;
        S state;
        K kind;
        std::vector<std::string> locations;
        std::string note;
    };
    // Bad goes with an empty list even if an address was already complete. In the cut-off row the
    // start text is 100 bytes long, so 150 bytes end inside the first entry's lastmod, after its
    // loc was closed; the address is still not reported, while the kind stays UrlSet because the
    // root element had been read. Blanks around a loc are trimmed, and an empty loc adds nothing.
    const Case cases[] = {
        {"urlset", urlSet({"http://h/a.html", "http://h/b?x=1&amp;y=2"}), S::Reading, K::UrlSet,
         two, ""},
        {"gzip-compressed file", gzipped(urlSet({"http://h/a.html", "http://h/b?x=1&amp;y=2"})),
         S::Reading, K::UrlSet, two, ""},
        {"index", sitemapIndex({" http://h/one.xml ", "http://h/two.xml.gz"}), S::Reading,
         K::Index, {"http://h/one.xml", "http://h/two.xml.gz"}, ""},
        {"namespace prefix, CDATA, blanks",
         "<s:urlset xmlns:s=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><s:url><s:loc>\n"
         "<![CDATA[http://h/a.html]]>\n</s:loc></s:url><s:url><s:loc></s:loc></s:url></s:urlset>",
         S::Reading, K::UrlSet, {"http://h/a.html"}, ""},
        {"loc outside a url entry is no address",
         "<urlset><loc>http://h/x.html</loc><url><loc>http://h/a.html</loc></url></urlset>",
         S::Reading, K::UrlSet, {"http://h/a.html"}, ""},
        {"an HTML page", "<html><body>Not found</body></html>", S::Bad, K::Unknown, {},
         "its root element is html, not urlset or sitemapindex"},
        {"not XML at all", "User-agent: *\nDisallow:\n", S::Bad, K::Unknown, {},
         "it is not well-formed XML (syntax error at line 1)"},
        {"cut off in the middle", urlSet(two).substr(0, 150), S::Bad, K::UrlSet, {},
         "it is not well-formed XML (no element found at line 3)"},
        {"empty", "", S::Bad, K::Unknown, {}, "it is empty"},
        {"one byte", "<", S::Bad, K::Unknown, {},
         "it is not well-formed XML (unclosed token at line 1)"},
        {"gzip that does not decode", std::string("\x1f\x8b\x08\xe0garbage", 11), S::Bad,
         K::Unknown, {}, "it is gzip-compressed and does not decode"},
        {"external entity is not fetched",
         "<!DOCTYPE urlset [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<urlset><url><loc>http://h/&e;</loc></url></urlset>",
         S::Reading, K::UrlSet, {"http://h/"}, ""},
    };
    for (const Case& c : cases) {
        // Pieces of one byte split tags, entities and the two leading gzip bytes between calls, so
        // the parser must carry its state over. A piece of size() + 1 takes the whole file at once
        // and is still 1, not 0, for the empty file.
        for (size_t pieceSize : {size_t(1), size_t(100), c.file.size() + 1}) {
            SCOPED_TRACE(c.what + ", pieces of " + std::to_string(pieceSize));
            const Parsed parsed = parseInPieces(c.file, pieceSize);
            EXPECT_EQ(c.state, parsed.state);
            EXPECT_EQ(c.kind, parsed.kind);
            EXPECT_EQ(c.locations, parsed.locations);
            EXPECT_EQ(c.note, parsed.note);
        }
    }
}

TEST(SitemapParser, StopsAtTheProtocolsLimitsKeepingWhatCameBefore) {
    // A million addresses: reading stops after the 50,000th, whatever follows.
    {
        SitemapParser parser;
        // A std::string leaves out the array's terminating zero byte, which would otherwise be fed
        // as part of the XML.
        const std::string start = kUrlSetStart;
        ASSERT_TRUE(parser.feed(start.data(), start.size()));
        // Counts the entries that were accepted. Entries 0 to 49999 pass, feed refuses the one
        // numbered 50000, and the loop breaks before the increment, leaving 50000.
        size_t fed = 0;
        for (; fed < 1000000; ++fed) {
            const std::string entry = "<url><loc>http://h/" + std::to_string(fed) + "</loc></url>";
            if (!parser.feed(entry.data(), entry.size())) break;
        }
        parser.finish();
        EXPECT_EQ(kSitemapAddresses, fed);
        EXPECT_EQ(SitemapParser::State::Cut, parser.state());
        EXPECT_EQ("it lists more than 50000 addresses: the rest are passed over", parser.note());
        // An assertion that ends the test, because back() on an empty vector is undefined.
        ASSERT_EQ(kSitemapAddresses, parser.locations().size());
        EXPECT_EQ("http://h/49999", parser.locations().back());
    }
    // Only the addresses wanted are held; the count that stops reading is of all of them.
    {
        SitemapParser parser(2);
        std::string file = kUrlSetStart;
        for (int i = 0; i < 50001; ++i) {
            file += "<url><loc>http://h/" + std::to_string(i) + "</loc></url>";
        }
        parser.feed(file.data(), file.size());
        parser.finish();
        EXPECT_EQ(SitemapParser::State::Cut, parser.state());
        EXPECT_EQ((std::vector<std::string>{"http://h/0", "http://h/1"}), parser.locations());
        // Having more addresses than wanted is not a cut: with three listed and two held, the
        // state stays Reading.
        SitemapParser small(2);
        const std::string three = urlSet({"http://h/a", "http://h/b", "http://h/c"});
        small.feed(three.data(), three.size());
        small.finish();
        EXPECT_EQ(SitemapParser::State::Reading, small.state());
        EXPECT_EQ((std::vector<std::string>{"http://h/a", "http://h/b"}), small.locations());
    }
    // More than 50 MB of XML, plain or compressed: cut there, the addresses before it kept.
    const std::string start = std::string(kUrlSetStart) + "<url><loc>http://h/a.html</loc></url>";
    // The markers take 4 and 3 bytes, so one comment is exactly 1024 * 1024 bytes and 51 of them
    // pass the limit. Comments add size without adding addresses, so the address limit plays no
    // part.
    const std::string comment = "<!--" + std::string(1024 * 1024 - 7, ' ') + "-->";
    std::string large = start;
    for (int i = 0; i < 51; ++i) large += comment;
    large += "</urlset>";
    // The compressed file must be cut with the same note, which means that the size is counted on
    // the decoded text.
    for (const std::string& file : {large, gzipped(large)}) {
        SCOPED_TRACE(file.size() < large.size() ? "gzip" : "plain");
        const Parsed parsed = parseInPieces(file, 256 * 1024);
        EXPECT_EQ(SitemapParser::State::Cut, parsed.state);
        EXPECT_EQ("it is larger than 50 MB: the rest is passed over", parsed.note);
        EXPECT_EQ(std::vector<std::string>{"http://h/a.html"}, parsed.locations);
    }
}

TEST(ReadSitemaps, FollowsIndexesOnceAndKeepsToTheCrawlsHosts) {
    TempDir root;
    LighttpdSite site(root.path());
    // Both servers serve the same directory, so a sitemap on the other host does exist; it is
    // passed over for its host, not because it is missing.
    LighttpdSite other(root.path());
    const std::string host = "http://" + site.hostText();
    const std::string otherHost = "http://" + other.hostText();
    // The index names itself among its sitemaps, which would loop if visited addresses were not
    // remembered.
    writeFile(root.path() + "/maps/index.xml",
              sitemapIndex({host + "/maps/pages.xml.gz", host + "/maps/nested.xml",
                            host + "/maps/index.xml", host + "/maps/missing.xml",
                            host + "/maps/page.html", otherHost + "/maps/pages.xml.gz"}));
    // Just the first two entries belong to the crawl. The first comes out as /a.html, lowercased
    // and without its fragment; the other four are counted together in one note.
    writeFile(root.path() + "/maps/pages.xml.gz",
              gzipped(urlSet({host + "/A.html#top", host + "/b.html", otherHost + "/c.html",
                              "ftp://" + site.hostText() + "/d.html", "/relative.html",
                              "https://" + site.hostText() + "/secure.html"})));
    // A chain of indexes: index.xml is 1 deep, nested.xml 2 and deeper.xml 3. The last is read but
    // its entries are not followed, so /deep.html must not appear among the addresses.
    writeFile(root.path() + "/maps/nested.xml", sitemapIndex({host + "/maps/deeper.xml"}));
    writeFile(root.path() + "/maps/deeper.xml", sitemapIndex({host + "/maps/deepest.xml"}));
    writeFile(root.path() + "/maps/deepest.xml", urlSet({host + "/deep.html"}));
    writeFile(root.path() + "/maps/page.html", "<html>no sitemap</html>");
    writeFile(root.path() + "/sitemap.xml", urlSet({host + "/b.html", host + "/e.html"}));

    std::vector<std::string> asked;
    // Records the address before deciding, so that a refused one shows up in asked too.
    const auto mayFetch = [&asked](const std::string& url) {
        asked.push_back(url);
        return url.find("/forbidden") == std::string::npos;
    };
    const SitemapFindings findings =
        readSitemaps({host + "/maps/index.xml", host + "/forbidden.xml"}, host, 100,
                     shortLimits(), mayFetch);
    // The host's own /sitemap.xml comes after those robots.txt names, before what they name.
    EXPECT_EQ((std::vector<std::string>{host + "/b.html", host + "/e.html", host + "/a.html"}),
              findings.addresses);
    // Notes come in the order in which the queue is worked off. The repeated index.xml is reported
    // when its turn comes, after pages.xml.gz, not while the index is being read. The second
    // /b.html is dropped without a note.
    EXPECT_EQ((std::vector<std::string>{
                  "sitemap " + host + "/maps/index.xml: 1 address on other hosts passed over",
                  "sitemap " + host + "/forbidden.xml is disallowed by robots.txt",
                  // Another host, another scheme, no scheme at all.
                  "sitemap " + host + "/maps/pages.xml.gz: 4 addresses on other hosts passed over",
                  "sitemap " + host + "/maps/index.xml is named again: passed over",
                  "sitemap " + host + "/maps/missing.xml not fetched: status 404",
                  "sitemap " + host +
                      "/maps/page.html is passed over: its root element is html, not urlset or "
                      "sitemapindex",
                  "sitemap " + host +
                      "/maps/deeper.xml is an index nested 3 deep: its sitemaps are passed over",
              }),
              findings.notes);
    // Eight addresses are asked about and one is refused, which leaves 7. The 404 answer for
    // missing.xml therefore counts as a file read.
    EXPECT_EQ(7u, findings.filesRead);
    EXPECT_EQ(std::vector<std::string>(
                  {host + "/maps/index.xml", host + "/forbidden.xml", host + "/sitemap.xml",
                   host + "/maps/pages.xml.gz", host + "/maps/nested.xml",
                   host + "/maps/missing.xml", host + "/maps/page.html",
                   host + "/maps/deeper.xml"}),
              asked);
}

TEST(ReadSitemaps, TakesNoMoreAddressesThanTheCrawlWantsAndProbesQuietly) {
    TempDir root;
    LighttpdSite site(root.path());
    const std::string host = "http://" + site.hostText();
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back(host + "/p" + std::to_string(i) + ".html");
    writeFile(root.path() + "/first.xml", urlSet(many));
    writeFile(root.path() + "/second.xml", urlSet({host + "/never.html"}));

    // The first file alone fills the 5 wanted places with p0 to p4, so neither second.xml nor the
    // host's own /sitemap.xml is fetched, and the 295 addresses left over cause no note.
    const SitemapFindings few = readSitemaps({host + "/first.xml", host + "/second.xml"}, host, 5,
                                             shortLimits(), allowEverything);
    ASSERT_EQ(5u, few.addresses.size());
    EXPECT_EQ(host + "/p4.html", few.addresses.back());
    EXPECT_EQ(1u, few.filesRead);
    EXPECT_TRUE(few.notes.empty());

    // The host's /sitemap.xml missing, an HTML page, or not XML: no note, nothing queued.
    for (const std::string& body : {std::string(), std::string("<html>soft 404</html>"),
                                    std::string("garbage")}) {
        SCOPED_TRACE(body);
        // Removing a file that does not exist is no error, so this also works on the first pass.
        std::filesystem::remove(root.path() + "/sitemap.xml");
        if (!body.empty()) writeFile(root.path() + "/sitemap.xml", body);
        // With an empty list the host's /sitemap.xml is a mere guess, so a failure there stays
        // silent, whereas page.html above, named by an index, earned a note. The probe still
        // counts as one file read, even when it is missing.
        const SitemapFindings none = readSitemaps({}, host, 5, shortLimits(), allowEverything);
        EXPECT_TRUE(none.addresses.empty());
        EXPECT_TRUE(none.notes.empty());
        EXPECT_EQ(1u, none.filesRead);
    }

    // A robots.txt naming something that is no address, or a server that is gone.
    const std::string gone = "http://127.0.0.1:" + std::to_string(unusedPort());
    // The first name has no scheme and is turned down without a fetch; the second is tried
    // although its host is not the crawl's. The garbage left in /sitemap.xml by the loop adds no
    // third note.
    const SitemapFindings bad =
        readSitemaps({"sitemap.xml", gone + "/map.xml"}, host, 5, shortLimits(), allowEverything);
    EXPECT_EQ((std::vector<std::string>{
                  "sitemap sitemap.xml is no http or https address: passed over",
                  "sitemap " + gone + "/map.xml not fetched: no answer"}),
              bad.notes);
}
