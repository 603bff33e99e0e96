/*
 * Runs the crawler as a CGI program against small local web servers and checks what it leaves: the
 * page it prints, the rows in the database and the copies on disk. A test posts the add-page form,
 * through the fixture's helper or through a request it builds itself when that needs more
 * settings, and cuts the crawl's own lines out of the answer. Those are compared with lines put
 * together by small builders. The timing line comes last and is checked apart, since its figures
 * differ from run to run. Tables are emptied before each test, and again inside a test between
 * crawls that must not see each other's rows.
 */
#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crawler/PageFile.h"
#include "tests/support/CgiRun.h"
#include "tests/support/Compressed.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDb.h"

namespace {

// Compared with a whole line of the output, so the two tabs and each attribute must match exactly;
// a change to the logo markup makes crawlLines return nothing.
const char kLogoBreakLine[] =
    "\t\t<a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"255\" "
    "height=\"158\"></a><br>";
// The answer to the request for robots.txt that opens every crawl of a host.
const char kNoRobots[] = "HTTP/1.0 404 Not Found\r\n\r\n";
// Must stay an array and not become a pointer: the gzip bomb case takes its length with sizeof, 44
// bytes with the closing NUL, 43 without.
const char kGzipHeader[] = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
// Only the start of the line that ends the crawl's part of the page; crawlLines matches it as a
// prefix, so what follows the id may vary.
const char kOptionsLinkStart[] = "<p align=\"center\"><font face=\"Comic Sans MS\"><b><a id=";

// The lines that the crawl wrote: those between the logo and the options panel.
std::vector<std::string> crawlLines(const std::string& out) {
    const std::vector<std::string> lines = splitLines(out);
    auto begin = std::find(lines.begin(), lines.end(), kLogoBreakLine);
    if (begin == lines.end()) return {};
    // The search may start at the logo line itself because that line begins with tabs and cannot
    // match the prefix. So end is at least begin + 1 and the range below is valid. Without an
    // options line the rest of the page is returned.
    auto end = std::find_if(begin, lines.end(), [](const std::string& line) {
        return line.rfind(kOptionsLinkStart, 0) == 0;
    });
    return std::vector<std::string>(begin + 1, end);
}

// The address is inserted as it stands, so a caller whose URL holds markup characters passes it
// already escaped. The page count is the text that was posted.
std::string startLine(const std::string& urlHtml, const std::string& pages) {
    return "<font size=5 color=Green>Crawling from " + urlHtml + " and looking for " + pages +
           " other pages</font><br>";
}

// The crawl shows http addresses without their scheme and https addresses with it, so callers pass
// host + "/a.html" for the one and the full address for the other.
std::string addingLine(const std::string& address) {
    return "<font color=\"green\">Adding page " + address + "</font><br>";
}

// The crawl prints this heading just before the timing line when it ends with fewer pages than
// asked for; a crawl that reaches its count has no such line.
std::string notEnoughLine(int added) {
    return "<h1>Not enough pages found so I stopped after adding " + std::to_string(added) +
           " pages!</h1>";
}

// Checks the timing line: the count, and finite, non-negative times that agree.
void expectTimingLine(const std::string& line, int added) {
    // A failed ASSERT in this helper leaves only the helper, and the calling test goes on with its
    // next check. It also guards the dereferences below against an empty optional.
    const std::optional<TimingFigures> figures = readTimingLine(line, added);
    ASSERT_TRUE(figures) << line;
    EXPECT_LT(figures->seconds, 30.0);
    if (added == 0) {
        // With no page added there is no average to compare and dividing by the count would be
        // meaningless, so the printed text itself must be a plain 0.
        EXPECT_EQ("0", figures->perPageText);
    } else {
        // The total and the average are both read back from printed text, so they agree only up to
        // rounding.
        EXPECT_NEAR(figures->seconds / added, figures->secondsPerPage, 1e-3);
    }
}

// A page's text as the fetcher hands it over (the fixtures are ASCII without tabs or CRs).
std::string fetchedText(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        c = c == '\n' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// "word " over and over, bytes long.
std::string words(size_t bytes) {
    std::string text;
    // The loop adds only whole words, so the result is the largest multiple of 5 that fits:
    // words(4 << 20) gives 4194300 bytes, not 4194304.
    text.reserve(bytes);
    while (text.size() + 5 <= bytes) text += "word ";
    return text;
}

std::string noteLine(const std::string& note) {
    return "<font color=\"red\">" + note + "</font><br>";
}

std::string fileText(const std::string& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty
    // string, so a missing copy shows up as a failed comparison and not as an error of its own.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so each gets its own site, temporary directory
// and empty tables. Tests that need other server behaviour start a further server and leave this
// site unused.
class CrawlTest : public testing::Test {
protected:
    CrawlTest()
        : site(crawlerFixtures() + "/site", {{"^/old\\.html$", "/a.html"}}),
          host(site.hostText()),
          import(base.path() + "/import/") {
        // The crawl is given this directory ready made. That is why even a crawl that stores
        // nothing is expected to leave the single entry "import" under base.
        std::filesystem::create_directory(import);
    }
    void SetUp() override { db.recreateTables(); }

    // Runs one whole crawl and returns when the program has ended. The environment pairs are added
    // after those addPagePost has set up. Tables and copies are left alone, so a second call sees
    // what the first one stored.
    CgiResponse crawl(const std::string& baseUrl, const std::string& pages,
                      const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        CgiRequest request = addPagePost(addPageForm(baseUrl, pages), import);
        for (const auto& variable : environment) request.environment.push_back(variable);
        return runCgi(request);
    }
    // For servers that script one answer a connection: no sitemap is asked for.
    static std::vector<std::pair<std::string, std::string>> withoutSitemaps() {
        return {{"VORNIK_CRAWL_SITEMAPS", "no"}};
    }

    // Members are built in the order declared here, whatever the initialiser list says: site must
    // stay before host and base before import, because the later one is computed from the earlier
    // one.
    TestDb db;
    LighttpdSite site;
    const std::string host;
    TempDir base;  // holds the import directory, so that nothing may appear beside it
    const std::string import;
};

}  // namespace

// The fixture site has fewer pages than the 20 asked for, so the crawl runs until no new address
// is left. The start page, given as /index.html, is shown and stored under the address "/".
TEST_F(CrawlTest, VisitsEachAddressOnceInTheOrderFirstSeen) {
    const CgiResponse response = crawl("http://" + host + "/index.html", "20");
    EXPECT_EQ("", response.err);
    EXPECT_EQ(0, response.exitStatus);
    const std::vector<std::string> lines = crawlLines(response.out);
    // The base page, its links in page order (the pdf refused, the missing page and nothing
    // else passed over, the redirect stored under its own address), then the new links of each
    // page in turn.
    const std::vector<std::string> expected = {
        startLine("http://" + host + "/index.html", "20"),
        addingLine(host + "/"),
        addingLine(host + "/a.html"),
        addingLine(host + "/b.htm"),
        addingLine(host + "/dir/"),
        addingLine(host + "/old.html"),
        addingLine(host + "/c.txt"),
        addingLine(host + "/d.html"),
        addingLine(host + "/dir/../e.html"),
        notEnoughLine(8),
    };
    // This has to be an ASSERT: lines.end() - 1 and lines.back() below need a list that is not
    // empty. The extra line is the timing line.
    ASSERT_EQ(expected.size() + 1, lines.size()) << response.out;
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.end() - 1));
    expectTimingLine(lines.back(), 8);
    EXPECT_EQ("8", db.value("select count(*) from pages"));
    // The same number as the plain count above, which shows that no address has two rows.
    EXPECT_EQ("8", db.value("select count(distinct url) from pages"));

    // Each page is indexed from its own text although the copies of one directory share a file;
    // the text file's last line, which has no line feed, is kept.
    const std::string cId = db.value("select id from pages where url='http://" + host + "/c.txt'");
    EXPECT_EQ("1", db.value("select count from words where word='notes' and page=" + cId));
    EXPECT_EQ("1", db.value("select count from words where word='charlie' and page=" + cId));
    const std::string eId =
        db.value("select id from pages where url='http://" + host + "/dir/../e.html'");
    EXPECT_EQ("1", db.value("select count from words where word='elderberries' and page=" + eId));

    // The ".." of the last link climbs nowhere: the copies stay in the host's directories, and
    // the last page fetched for a directory is what its file holds.
    const std::vector<std::string> files = {"import", "import/" + host,
                                            "import/" + host + "/dir",
                                            "import/" + host + "/dir/index.html",
                                            "import/" + host + "/index.html"};
    // The vectors are compared in order as well as in content, so the expected entries list a
    // directory before what lies in it.
    EXPECT_EQ(files, entriesUnder(base.path()));
    // The host's own file still holds d.html although /dir/../e.html was added after it, so that
    // last copy did not overwrite it. The crawl ends a copy with a line feed, hence the one added
    // here.
    EXPECT_EQ(fetchedText(fileText(crawlerFixtures() + "/site/d.html")) + "\n",
              fileText(import + host + "/index.html"));
}

// Five links on the start page name only two further pages, and the link back to index.html#top is
// the start page again, so three pages are stored although ten were asked for.
TEST_F(CrawlTest, LinksThatDifferOnlyByTheirFragmentAreOnePage) {
    TempDir root;
    std::ofstream(root.path() + "/index.html")
        << "<title>start</title> <a href=\"a.html#one\">1</a> <a href=\"a.html#two\">2</a>\n"
        << "<a href=\"b.html\">b</a> <a href=\"a.html\">a</a> <a href=\"/b.html#x\">x</a>\n";
    std::ofstream(root.path() + "/a.html") << "<title>a</title> <a href=\"index.html#top\">up</a>\n";
    std::ofstream(root.path() + "/b.html") << "<title>b</title> <a href=\"a.html#one\">a</a>\n";
    LighttpdSite fragments(root.path());
    const std::string where = fragments.hostText();
    const std::vector<std::string> lines =
        crawlLines(crawl("http://" + where + "/index.html", "10").out);
    // One start line, three pages, the not-enough heading and the timing line.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(addingLine(where + "/"), lines[1]);
    EXPECT_EQ(addingLine(where + "/a.html"), lines[2]);
    EXPECT_EQ(addingLine(where + "/b.html"), lines[3]);
    EXPECT_EQ(notEnoughLine(3), lines[4]);
    EXPECT_EQ("3", db.value("select count(*) from pages"));
    // The stored links are what the page wrote.
    const std::string a = "http://" + where + "/a.html";
    const std::string b = "http://" + where + "/b.html";
    // The referers column of a row holds the links found on that page, made absolute, in page
    // order and each closed by a semicolon. Fragments and repeats stay, so a.html appears three
    // times although it was fetched once.
    EXPECT_EQ(a + "#one;" + a + "#two;" + b + ";" + a + ";" + b + "#x;",
              db.value("select referers from pages where url='http://" + where + "/'"));
}

TEST_F(CrawlTest, HttpsSitesAreCrawledAndRefusedCertificatesSaySo) {
    const TestCertificates certificates;
    LighttpdSite secure(crawlerFixtures() + "/site", {{"^/old\\.html$", "/a.html"}},
                        certificates.good());
    // The address says localhost because a certificate is checked against the host name in the
    // URL; the port still tells this server from the others.
    const std::string where = "localhost:" + std::to_string(secure.port());
    const std::string secureBase = "https://" + where;
    CgiRequest request = addPagePost(addPageForm(secureBase + "/index.html", "20"), import);
    // SSL_CERT_FILE makes OpenSSL trust the test authority that stands behind the server's
    // certificate. Without it the crawl would have no reason to accept that certificate.
    request.environment.push_back({"SSL_CERT_FILE", certificates.authority()});
    const CgiResponse response = runCgi(request);
    EXPECT_EQ("", response.err);
    // The same pages in the same order as over http, each under its https address.
    const std::vector<std::string> lines = crawlLines(response.out);
    const std::vector<std::string> expected = {
        startLine(secureBase + "/index.html", "20"),
        addingLine(secureBase + "/"),
        addingLine(secureBase + "/a.html"),
        addingLine(secureBase + "/b.htm"),
        addingLine(secureBase + "/dir/"),
        addingLine(secureBase + "/old.html"),
        addingLine(secureBase + "/c.txt"),
        addingLine(secureBase + "/d.html"),
        addingLine(secureBase + "/dir/../e.html"),
        notEnoughLine(8),
    };
    ASSERT_EQ(expected.size() + 1, lines.size()) << response.out;
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.end() - 1));
    EXPECT_EQ("8", db.value("select count(*) from pages where url like 'https://" + where + "/%'"));
    EXPECT_EQ(secureBase + "/c.txt;" + secureBase + "/b.htm;" + secureBase + "/index.html;",
              db.value("select referers from pages where url='" + secureBase + "/a.html'"));
    // The copies lie where an http crawl of the host puts them.
    const std::vector<std::string> files = {"import", "import/" + where,
                                            "import/" + where + "/dir",
                                            "import/" + where + "/dir/index.html",
                                            "import/" + where + "/index.html"};
    // The host directory is named by host and port alone; the scheme is no part of the path.
    EXPECT_EQ(files, entriesUnder(base.path()));

    // The same pages behind a certificate for another name. The authority is trusted here too, so
    // the name is the one thing left to refuse.
    LighttpdSite wrongName(crawlerFixtures() + "/site", {}, certificates.wrongName());
    struct Case {
        std::string url;
        std::string shown;  // the url escaped
        std::string reason;
    };
    // The second case speaks TLS to the fixture's plain http site, whose answer is no TLS record.
    // The reasons are compared word for word, including OpenSSL's own error text, so another
    // wording in the library fails this test.
    const Case cases[] = {
        {"https://localhost:" + std::to_string(wrongName.port()) + "/",
         "https://localhost:" + std::to_string(wrongName.port()) + "/",
         "certificate not accepted: hostname mismatch"},
        {"https://" + host + "/<b>", "https://" + host + "/&lt;b&gt;",
         "the TLS handshake failed: error:0A00010B:SSL routines::wrong version number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        db.recreateTables();
        CgiRequest refused = addPagePost(addPageForm(c.url, "5"), import);
        refused.environment.push_back({"SSL_CERT_FILE", certificates.authority()});
        const CgiResponse answer = runCgi(refused);
        EXPECT_EQ("", answer.err);
        const std::vector<std::string> refusedLines = crawlLines(answer.out);
        // The start line, one red note with the reason, the heading with 0 pages and the timing
        // line.
        ASSERT_EQ(4u, refusedLines.size()) << answer.out;
        EXPECT_EQ("<font color=\"red\">" + c.shown + " not fetched: " + c.reason +
                      "</font><br>",
                  refusedLines[1]);
        EXPECT_EQ(notEnoughLine(0), refusedLines[2]);
        EXPECT_EQ("0", db.value("select count(*) from pages"));
    }
}

TEST_F(CrawlTest, RobotsTxtIsAskedOnceAndItsRulesForUsAreKept) {
    TempDir root;
    std::filesystem::create_directory(root.path() + "/private");
    std::ofstream(root.path() + "/robots.txt") << "User-agent: *\nDisallow: /\n\n"
                                                  "User-agent: Vornik\nDisallow: /private/\n"
                                                  "Allow: /private/open.html\n";
    // Four links are offered and two survive: a.html and the b.html reached through dot segments
    // both fall under /private/. With the start page that makes three.
    std::ofstream(root.path() + "/index.html")
        << "<a href=\"private/a.html\">a</a> <a href=\"private/open.html\">o</a>\n"
        << "<a href=\"public.html\">p</a> <a href=\"private/../private/b.html\">b</a>\n";
    for (const char* page : {"/private/a.html", "/private/b.html", "/private/open.html",
                             "/public.html"}) {
        std::ofstream(root.path() + page) << "<title>" << page << "</title> words\n";
    }
    LighttpdSite robotsSite(root.path());
    const std::string where = robotsSite.hostText();
    const std::vector<std::string> lines =
        crawlLines(crawl("http://" + where + "/index.html", "10").out);
    const std::vector<std::string> expected = {
        startLine("http://" + where + "/index.html", "10"),
        addingLine(where + "/"),
        addingLine(where + "/private/open.html"),
        addingLine(where + "/public.html"),
        notEnoughLine(3),
    };
    ASSERT_EQ(expected.size() + 1, lines.size());
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.end() - 1));

    // Scripted hosts: what robots.txt answered, then the pages.
    const std::string page = "HTTP/1.0 200 OK\r\n\r\n<a href=\"x.html\">x</a> <a href=\"y.html\">y</a>";
    struct Case {
        std::string what;
        ScriptedAnswer robots;
        int added;
        size_t connections;
    };
    // Connections: robots.txt, the host's /sitemap.xml unless robots.txt forbids it (the page
    // it gets is no sitemap and is passed over without a word), then the pages.
    const Case cases[] = {
        {"missing", {kNoRobots}, 3, 5},
        {"no answer", {""}, 3, 5},
        {"server error", {"HTTP/1.0 503 Service Unavailable\r\n\r\n"}, 0, 1},
        {"everything allowed", {"HTTP/1.0 200 OK\r\n\r\nUser-agent: *\nDisallow:\n"}, 3, 5},
        {"one page disallowed", {"HTTP/1.0 200 OK\r\n\r\nUser-agent: *\nDisallow: /x.html\n"}, 2, 4},
        // Read up to its cap, then the rules read so far hold.
        {"endless", {"HTTP/1.0 200 OK\r\n\r\nUser-agent: *\nDisallow: /y.html\n", true, false,
                     false, "Disallow: /z\n"}, 2, 4},
        // Read until the page's time is up.
        {"a byte every 100 ms", {"HTTP/1.0 200 OK\r\n\r\nUser-agent: *\nDisallow: /x.html\n",
                                 true, false, false, "#", 100}, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.recreateTables();
        // The page answer serves each connection after the first, so the sitemap request gets it
        // too. Its links lead from "/" to /x.html and /y.html, three addresses in all: with
        // nothing forbidden that is 1 + 1 + 3 = 5 connections, and with one page forbidden 4. A
        // 503 for robots.txt closes the whole host, so its own request remains the only one.
        ScriptedServer server({c.robots, {page}});
        CgiRequest request = addPagePost(addPageForm("http://" + server.hostText() + "/", "10"), import);
        // Bounds the robots.txt that drips a byte every 100 ms. The bytes that drip in are "#",
        // which starts a comment in robots.txt, so the rule received before them stands unchanged.
        request.environment.push_back({"VORNIK_CRAWL_PAGE_SECONDS", "2"});
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> caseLines = crawlLines(runCgi(request).out);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  10.0);
        // The three other lines are the start line, the heading and the timing line. The heading
        // is there in each case because no case reaches the ten pages asked for.
        ASSERT_EQ(static_cast<size_t>(c.added) + 3, caseLines.size());
        EXPECT_EQ(notEnoughLine(c.added), caseLines[caseLines.size() - 2]);
        EXPECT_EQ(c.connections, server.connectionCount());
        const std::vector<std::string> requests = server.requests();
        ASSERT_FALSE(requests.empty());
        // A position of 0 means the request begins with this text; robots.txt has to be the first
        // thing asked of a host.
        EXPECT_EQ(0u, requests[0].find("GET /robots.txt HTTP/1.0\r\n"));
        if (c.connections > 1) {
            ASSERT_LT(1u, requests.size());
            EXPECT_EQ(0u, requests[1].find("GET /sitemap.xml HTTP/1.0\r\n"));
        }
        // The robots.txt and sitemap requests are checked along with the pages, so the agent name
        // must be sent with each of them.
        for (const std::string& request : requests) {
            EXPECT_NE(std::string::npos, request.find("\r\nUser-Agent: Vornik/1.0\r\n"));
        }
    }
}

// Compares a crawl that fetches one page at a time with one that fetches several at once. Parallel
// fetching may change only the timing, so printed lines, rows with their ids, words, files and the
// set of requests must all be equal.
TEST_F(CrawlTest, FetchesAheadGiveTheLinesRowsAndCopiesOfAOneAtATimeCrawl) {
    // What one crawl through a slow proxy leaves, the proxy's address written as "HOST".
    struct Outcome {
        std::vector<std::string> lines;  // without the timing line
        std::vector<std::vector<std::string>> pages;
        std::vector<std::vector<std::string>> words;
        std::vector<std::string> files;
        std::string sharedCopy;
        std::vector<std::string> requests;  // sorted
        int mostAtOnce;
    };
    const auto crawlThroughProxy = [&](const std::string& parallel, const std::string& perHost,
                                       const std::string& pages) {
        // Both the tables and the import directory start anew: the proxy of the previous run had
        // another address, and its host directory would otherwise turn up in this run's file list.
        db.recreateTables();
        std::filesystem::remove_all(import);
        std::filesystem::create_directory(import);
        // The delay keeps each request open long enough for others to overlap with it, which is
        // what mostAtOnce counts.
        DelayingProxy proxy(site.port(), 150);
        const std::string where = proxy.hostText();
        CgiRequest request =
            addPagePost(addPageForm("http://" + where + "/index.html", pages), import);
        request.environment.push_back({"VORNIK_CRAWL_PARALLEL", parallel});
        request.environment.push_back({"VORNIK_CRAWL_PER_HOST", perHost});
        const CgiResponse response = runCgi(request);
        EXPECT_EQ("", response.err);
        // Each run has its own proxy address, so it is replaced wherever it occurs before outcomes
        // are compared. The loop ends because "HOST" does not contain the address it replaces.
        const auto unplaced = [&](std::string text) {
            for (size_t at = text.find(where); at != std::string::npos; at = text.find(where)) {
                text.replace(at, where.size(), "HOST");
            }
            return text;
        };
        Outcome outcome;
        for (const std::string& line : crawlLines(response.out)) {
            outcome.lines.push_back(unplaced(line));
        }
        // Drops the timing line, the one line that is bound to differ between two runs. The check
        // for an empty list is needed because pop_back on one is undefined.
        if (!outcome.lines.empty()) outcome.lines.pop_back();
        // The ids are part of the comparison, so the rows must also have been created in the same
        // order.
        outcome.pages = db.rows("select id, name, url, filecontents, referers from pages order by id");
        for (auto& row : outcome.pages) {
            for (std::string& column : row) column = unplaced(column);
        }
        outcome.words = db.rows("select word, page, count from words order by page, word");
        for (const std::string& entry : entriesUnder(base.path())) {
            outcome.files.push_back(unplaced(entry));
        }
        // Pages of one directory share this file, so its content tells which of them was written
        // last. It must be read before the next run removes the directory.
        outcome.sharedCopy = fileText(import + where + "/index.html");
        outcome.requests = proxy.requestLines();
        // Parallel requests may arrive in another order, so only which requests were made, and how
        // often, is compared.
        std::sort(outcome.requests.begin(), outcome.requests.end());
        outcome.mostAtOnce = proxy.mostAtOnce();
        return outcome;
    };

    struct Case {
        std::string parallel;
        std::string perHost;
        std::string pages;
        int mostAtOnce;  // requests under way at one time, at most
    };
    // The last figure is the smallest of the other three: 8, 6 and 20 allow 6 at once, 3, 6 and 20
    // allow 3, and 8, 6 and 4 allow 4. With one page asked for, nothing may run beside it.
    const Case cases[] = {
        {"8", "6", "20", 6}, {"8", "2", "20", 2}, {"3", "6", "20", 3}, {"8", "6", "4", 4},
        {"8", "6", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("parallel " + c.parallel + ", per host " + c.perHost + ", pages " + c.pages);
        const Outcome oneAtATime = crawlThroughProxy("1", "6", c.pages);
        EXPECT_EQ(1, oneAtATime.mostAtOnce);
        // Two crawls that both failed would have equal outcomes, so the reference run must have
        // stored something.
        ASSERT_FALSE(oneAtATime.pages.empty());
        const Outcome ahead = crawlThroughProxy(c.parallel, c.perHost, c.pages);
        EXPECT_EQ(oneAtATime.lines, ahead.lines);
        EXPECT_EQ(oneAtATime.pages, ahead.pages);
        EXPECT_EQ(oneAtATime.words, ahead.words);
        EXPECT_EQ(oneAtATime.files, ahead.files);
        EXPECT_EQ(oneAtATime.sharedCopy, ahead.sharedCopy);
        // Fetching ahead must not ask for pages that the one-at-a-time crawl never needed, which
        // matters most when the page count cuts the crawl short.
        EXPECT_EQ(oneAtATime.requests, ahead.requests);
        EXPECT_LE(ahead.mostAtOnce, c.mostAtOnce);
        // The start page's links are known at once, so the window fills beyond one fetch.
        if (c.mostAtOnce > 1) {
            // Without this lower bound a crawl that ignored the parallel setting would pass the
            // whole test.
            EXPECT_GE(ahead.mostAtOnce, 2);
        }
    }
}

// The tables are deliberately not emptied between the two crawls. The second must find the rows by
// address and report them as updated, in blue, where the first reported them as added.
TEST_F(CrawlTest, SecondCrawlUpdatesTheSameRows) {
    crawl("http://" + host + "/index.html", "3");
    const std::string ids = db.value("select group_concat(id order by id) from pages");
    const std::vector<std::string> lines = crawlLines(crawl("http://" + host + "/index.html", "3").out);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("<font color=\"blue\">Updating page " + host + "/</font><br>", lines[1]);
    EXPECT_EQ("<font color=\"blue\">Updating page " + host + "/a.html</font><br>", lines[2]);
    EXPECT_EQ("<font color=\"blue\">Updating page " + host + "/b.htm</font><br>", lines[3]);
    expectTimingLine(lines[4], 3);
    // Equal ids show that the rows were updated in place and not deleted and inserted again.
    EXPECT_EQ(ids, db.value("select group_concat(id order by id) from pages"));
}

TEST_F(CrawlTest, StopsAtTheRequestedNumberOfPages) {
    struct Case {
        std::string pages;
        int added;
    };
    for (const Case& c : {Case{"1", 1}, Case{"3", 3}, Case{"8", 8}}) {
        SCOPED_TRACE("pages " + c.pages);
        db.recreateTables();
        const std::string url = "http://" + host + "/index.html";
        const std::vector<std::string> lines = crawlLines(crawl(url, c.pages).out);
        // Only the start and timing lines come on top of the pages: the count is reached, so there
        // is no heading. With 8 that holds although the site has no ninth page.
        ASSERT_EQ(static_cast<size_t>(c.added) + 2, lines.size());
        EXPECT_EQ(startLine(url, c.pages), lines.front());
        EXPECT_EQ(addingLine(host + "/"), lines[1]);
        expectTimingLine(lines.back(), c.added);
        EXPECT_EQ(std::to_string(c.added), db.value("select count(*) from pages"));
    }
}

TEST_F(CrawlTest, TablesAreFreeWhileTheCrawlWaitsForAServer) {
    // The second page never answers, so the crawl waits for it until its deadline.
    ScriptedServer server({{kNoRobots},
                           {"HTTP/1.0 200 OK\r\n\r\n<a href=\"/b.html\">b</a> first"},
                           {"", false}});
    const std::string url = "http://" + server.hostText() + "/a.html";
    CgiRequest request = addPagePost(addPageForm(url, "2"), import);
    request.environment.emplace_back("VORNIK_CRAWL_PAGE_SECONDS", "4");
    // One scripted answer a connection: no sitemap is asked for.
    request.environment.emplace_back("VORNIK_CRAWL_SITEMAPS", "no");
    // The crawl runs beside the test because the tables must be read while it waits. The lambda
    // holds request by reference, which is sound even if an ASSERT below returns early: the
    // future's destructor waits for the crawl, and run is destroyed before request.
    std::future<CgiResponse> run = std::async(std::launch::async, [&request] {
        return runCgi(request);
    });
    // Waits up to 1000 times 10 ms, about ten seconds, for the third connection: robots.txt, the
    // first page, then the page that never answers.
    for (int attempt = 0; attempt < 1000 && server.connectionCount() < 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(3u, server.connectionCount());
    // Locks still held would keep this reader waiting past its time-out, and it would fail.
    TestDb other;
    // Two seconds is shorter than the four the crawl may wait for its page, so a lock still held
    // makes the query fail instead of being released in time by the end of the crawl.
    other.execute("set session lock_wait_timeout = 2");
    EXPECT_EQ("1", other.value("select count(*) from pages"));
    const std::vector<std::string> lines = crawlLines(run.get().out);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(addingLine(server.hostText() + "/a.html"), lines[1]);
    EXPECT_EQ(notEnoughLine(1), lines[2]);
}

// A count of 0 is met before anything starts, so there is neither a not-enough heading nor any
// connection, not even one for robots.txt, and no host directory is created.
TEST_F(CrawlTest, PagesZeroFetchesNothing) {
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n<a href=\"x.html\">x</a>"}});
    const std::vector<std::string> lines = crawlLines(crawl("http://" + server.hostText() + "/", "0").out);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(startLine("http://" + server.hostText() + "/", "0"), lines[0]);
    expectTimingLine(lines[1], 0);
    EXPECT_EQ(0u, server.connectionCount());
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    EXPECT_EQ(std::vector<std::string>{"import"}, entriesUnder(base.path()));
}

// Start addresses that give no page, from a missing file and a refused type over a closed port and
// an unknown host to empty, blank, garbled and huge input. Each ends as an ordinary crawl with 0
// pages and nothing on standard error.
TEST_F(CrawlTest, BaseUrlWithoutPageEndsWithTheNotEnoughHeading) {
    const std::string refused = "127.0.0.1:" + std::to_string(unusedPort());
    const std::string cases[] = {
        "http://" + host + "/missing.html",
        "http://" + host + "/doc.pdf",
        "http://" + refused + "/",
        "http://nonexistent.invalid/",
        "",
        "   ",
        "http://\x01\x02\x7f/",
        "http://" + std::string(200000, 'a') + "/",
    };
    for (const std::string& url : cases) {
        // Cut to 60 characters so that the address with the 200000-letter host does not fill the
        // failure output.
        SCOPED_TRACE(url.substr(0, 60));
        const CgiResponse response = crawl(url, "5");
        const std::vector<std::string> lines = crawlLines(response.out);
        // These addresses get no note saying why, unlike a refused certificate: just the start
        // line, the heading and the timing line.
        ASSERT_EQ(3u, lines.size()) << response.out;
        EXPECT_EQ(startLine(url, "5"), lines[0]);
        EXPECT_EQ(notEnoughLine(0), lines[1]);
        expectTimingLine(lines[2], 0);
        EXPECT_EQ("", response.err);
    }
    // Checked once after the loop. The tables were not emptied in between, so this covers the
    // cases together.
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    EXPECT_EQ(std::vector<std::string>{"import"}, entriesUnder(base.path()));
}

TEST_F(CrawlTest, UnwritableCopyIsReportedAndNotCounted) {
    // A file where the host's directory should be: no copy can be written under it.
    std::ofstream(import + host) << "in the way\n";
    const std::vector<std::string> lines = crawlLines(crawl("http://" + host + "/index.html", "3").out);
    // One failure line only, although three pages were asked for: the start page's links are not
    // tried when its copy cannot be written.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(import + host + "/index.html failed to open", lines[1]);
    EXPECT_EQ(notEnoughLine(0), lines[2]);
    expectTimingLine(lines[3], 0);
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    EXPECT_EQ("in the way\n", fileText(import + host));
}

// Even robots.txt is answered with the page, which holds no rule and so forbids nothing. The
// characters < > " & and ' must come out as entities in the start line, the page lines and the
// title, whether they come from the form or from a link.
TEST_F(CrawlTest, AddressesAreEscapedInThePage) {
    // The scripted server answers every request with a page linking to an address full of markup.
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n<a href=\"/x&'y'.html\">x</a>"}});
    const std::string url = "http://" + server.hostText() + "/<i>\"&'.html";
    const CgiResponse response = crawl(url, "2");
    const std::vector<std::string> lines = crawlLines(response.out);
    ASSERT_EQ(4u, lines.size()) << response.out;
    EXPECT_EQ(startLine("http://" + server.hostText() + "/&lt;i&gt;&quot;&amp;&#39;.html", "2"),
              lines[0]);
    EXPECT_EQ(addingLine(server.hostText() + "/&lt;i&gt;&quot;&amp;&#39;.html"), lines[1]);
    EXPECT_EQ(addingLine(server.hostText() + "/x&amp;&#39;y&#39;.html"), lines[2]);
    expectTimingLine(lines[3], 2);
    EXPECT_NE(std::string::npos,
              response.out.find("<title>Vornik Version->Adding Page : http://" +
                                server.hostText() + "/&lt;i&gt;&quot;&amp;&#39;.html</title>"));
}

TEST_F(CrawlTest, BinaryBodiesAreStoredAndGarbageIsPassedOver) {
    std::string binary = "HTTP/1.0 200 OK\r\n\r\nword ";
    // The multiplier is odd, so each run of 256 steps yields every byte value exactly once. The
    // 4096 steps make 16 such runs, NUL bytes included.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 256);
    binary += " <a href=\"next.html\">next</a> last";
    // Answers go out one a connection: robots.txt, the binary page, then garbage for next.html.
    // The sitemap request is switched off below because it would take the binary page's turn.
    ScriptedServer server(
        {{kNoRobots}, {binary}, {"\x89PNG\r\n\x1a\ngarbage with no status line"}});
    const std::string url = "http://" + server.hostText() + "/";
    const CgiResponse response = crawl(url, "5", withoutSitemaps());
    EXPECT_EQ("", response.err);
    const std::vector<std::string> lines = crawlLines(response.out);
    ASSERT_EQ(4u, lines.size()) << response.out;
    EXPECT_EQ(addingLine(server.hostText() + "/"), lines[1]);
    EXPECT_EQ(notEnoughLine(1), lines[2]);
    expectTimingLine(lines[3], 1);
    // The third connection proves that the link behind the binary bytes was still found. Its
    // answer has no status line, so it adds neither a page nor a note.
    EXPECT_EQ(3u, server.connectionCount());
    const std::string text = db.value("select filecontents from pages");
    // Both ends of the text are checked, so neither a NUL nor any other byte in the middle may cut
    // it short.
    EXPECT_EQ(" word", text.substr(0, 5));
    EXPECT_EQ(" last", text.substr(text.size() - 5));
}

TEST_F(CrawlTest, EndlessDrippingAndRedirectingServersCannotHoldOrFloodTheCrawl) {
    struct Case {
        std::string what;
        std::vector<ScriptedAnswer> answers;
        std::string path;  // of the base URL
        std::vector<std::string> requestPaths;
        std::string storedStart;   // the stored text begins so
        size_t storedAtMost;       // bytes of the stored text
        size_t copyAtLeast;        // bytes of the kept copy
    };
    // In the stored text a tag leaves a space and runs of spaces become one. The drip case needs
    // 25 bytes of copy: 24 of page text and the line feed. The bomb needs 65536 - 43 + 1 = 65494.
    // In the redirect case /a/./b/../c.html#frag is asked for as /a/c.html, because ".." cancels b
    // and the fragment is not sent.
    const Case cases[] = {
        {"endless body",
         {{kNoRobots}, {"HTTP/1.0 200 OK\r\n\r\n<title>endless</title>", true, false, false, "word "}},
         "/", {"/robots.txt", "/"}, " endless word word", 65536, 60000},
        {"a byte every 200 ms",
         {{kNoRobots}, {"HTTP/1.0 200 OK\r\n\r\n<title>drip</title> drip", true, false, false, "p", 200}},
         "/", {"/robots.txt", "/"}, " drip dripp", 100, 25},
        {"gzip bomb",
         {{kNoRobots}, {kGzipHeader + gzipped("<title>bomb</title> " + words(4 << 20))}},
         "/", {"/robots.txt", "/"}, " bomb word word", 65536,
         // Header and decoded body fill the limit; the copy has its line feed.
         65536 - (sizeof kGzipHeader - 1) + 1},
        {"redirect with dot segments and a fragment",
         {{kNoRobots}, {"HTTP/1.0 302 Found\r\nLocation: /a/./b/../c.html#frag\r\n\r\n"},
          {"HTTP/1.0 200 OK\r\n\r\n<title>c</title> target"}},
         "/x/../start.html#top", {"/robots.txt", "/start.html", "/a/c.html"}, " c target", 100, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.recreateTables();
        ScriptedServer server(c.answers);
        const std::string url = "http://" + server.hostText() + c.path;
        CgiRequest request = addPagePost(addPageForm(url, "1"), import);
        // The byte limit covers the header and the decoded body together, so a small gzip answer
        // that swells to 4 MiB is cut as well. The endless and dripping answers have no end of
        // their own; these limits are what finishes them.
        request.environment.push_back({"VORNIK_CRAWL_PAGE_BYTES", "65536"});
        request.environment.push_back({"VORNIK_CRAWL_PAGE_SECONDS", "2"});
        request.environment.push_back({"VORNIK_CRAWL_SITEMAPS", "no"});
        const auto start = std::chrono::steady_clock::now();
        const CgiResponse response = runCgi(request);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ("", response.err);

        // The lines and the row are those of any page: the address as the crawl has it.
        const std::vector<std::string> lines = crawlLines(response.out);
        ASSERT_EQ(3u, lines.size()) << response.out;
        EXPECT_EQ(startLine(url, "1"), lines[0]);
        EXPECT_EQ(addingLine(server.hostText() + c.path), lines[1]);
        expectTimingLine(lines[2], 1);
        // The row keeps the address as it was posted, with its dot segments and fragment, although
        // the request went to the tidied path and the text may come from a redirect's target.
        EXPECT_EQ(url, db.value("select url from pages"));
        const std::string stored = db.value("select filecontents from pages");
        EXPECT_EQ(c.storedStart, stored.substr(0, c.storedStart.size()));
        EXPECT_LE(stored.size(), c.storedAtMost);
        // The kept copy is the answer as far as the limits let it come, decoded, and a line feed.
        const std::string copy = fileText(pageFilePath(import, url));
        EXPECT_GE(copy.size(), c.copyAtLeast);
        // The shortest header used here, "HTTP/1.0 200 OK" with its two line ends, takes 19 bytes
        // of the limit, and the copy gains one line feed: at most 65518 bytes.
        EXPECT_LE(copy.size(), 65536u - 19u + 1u);
        // None of the answers contains a NUL, so one in the copy would be a byte that no server
        // sent.
        EXPECT_EQ(std::string::npos, copy.find('\0'));

        std::vector<std::string> requestPaths;
        for (const std::string& received : server.requests()) {
            // Skips the four characters of "GET " and stops before the version: in "GET /a/c.html
            // HTTP/1.0" the version's space is at 13, and 13 - 4 gives the nine characters of the
            // path.
            requestPaths.push_back(received.substr(4, received.find(" HTTP/1.0") - 4));
        }
        EXPECT_EQ(c.requestPaths, requestPaths);
    }
}

// The same site served compressed must give the same pages, copies and words as the plain one. The
// second half checks a body that only claims to be gzip.
TEST_F(CrawlTest, CompressedPagesAreStoredAsTheirPlainText) {
    LighttpdSite deflating(crawlerFixtures() + "/site", {{"^/old\\.html$", "/a.html"}}, "",
                           "server.modules += (\"mod_deflate\")\n"
                           "deflate.mimetypes = (\"text/\")\n"
                           "deflate.allowed-encodings = (\"gzip\", \"deflate\")\n");
    const std::string where = deflating.hostText();
    const std::vector<std::string> lines =
        crawlLines(crawl("http://" + where + "/index.html", "20").out);
    // The start line, eight pages, the heading and the timing line, so the heading sits at index
    // 9.
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ(addingLine(where + "/"), lines[1]);
    EXPECT_EQ(notEnoughLine(8), lines[9]);
    // The copies of one directory share a file: the last page fetched there is what it holds.
    EXPECT_EQ(fetchedText(fileText(crawlerFixtures() + "/site/d.html")) + "\n",
              fileText(import + where + "/index.html"));
    EXPECT_EQ("1", db.value("select count from words where word='elderberries'"));
    for (const char* page : {"a.html", "c.txt"}) {
        SCOPED_TRACE(page);
        const std::string id =
            db.value("select id from pages where url='http://" + where + "/" + page + "'");
        // One query serves both pages: each is expected to hold exactly one of the two words,
        // once. Compressed bytes taken for text would give neither.
        EXPECT_EQ("1", db.value("select count(*) from words where word in ('apples', 'charlie') "
                                "and count=1 and page=" + id));
    }

    // A page that claims gzip and is not: one line, that page skipped, the others stored.
    db.recreateTables();
    ScriptedServer server(
        {{kNoRobots},
         {"HTTP/1.0 200 OK\r\n\r\n<a href=\"bad.html\">b</a> <a href=\"good.html\">g</a> first"},
         {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n<html>plain words</html>"},
         {kGzipHeader + gzipped("<title>good</title> good words")}});
    // Hides the fixture's member of the same name; from here on host is the scripted server.
    const std::string host = server.hostText();
    // One at a time, so that the answers go to the pages in their order.
    const CgiResponse response =
        crawl("http://" + host + "/", "5",
              {{"VORNIK_CRAWL_SITEMAPS", "no"}, {"VORNIK_CRAWL_PARALLEL", "1"}});
    EXPECT_EQ("", response.err);
    const std::vector<std::string> badLines = crawlLines(response.out);
    const std::vector<std::string> expected = {
        startLine("http://" + host + "/", "5"),
        addingLine(host + "/"),
        noteLine("http://" + host + "/bad.html not fetched: the body claims gzip coding and "
                 "does not decode (incorrect header check)"),
        addingLine(host + "/good.html"),
        notEnoughLine(2),
    };
    ASSERT_EQ(expected.size() + 1, badLines.size()) << response.out;
    EXPECT_EQ(expected, std::vector<std::string>(badLines.begin(), badLines.end() - 1));
    EXPECT_EQ("2", db.value("select count(*) from pages"));
    // The word stands once in the title and once in the text of good.html, and both are counted.
    EXPECT_EQ("1", db.value("select count(*) from words where word='good' and count=2"));
}

// Covers where sitemaps are looked for, the order in which they are read, the notes about those
// passed over, and how their addresses mix with the start page's links.
TEST_F(CrawlTest, SitemapAddressesComeAfterTheStartPage) {
    TempDir root;
    // Both servers share one root, so /elsewhere.html exists on either. It is left out because it
    // is on another host, not because it is missing.
    LighttpdSite mapped(root.path());
    LighttpdSite other(root.path());
    const std::string where = mapped.hostText();
    // Unlike the fixture's member, which it hides, this one includes the scheme; the lines that
    // show an address without it use where.
    const std::string host = "http://" + where;
    const auto write = [&root](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(root.path() + path).parent_path());
        std::ofstream(root.path() + path, std::ios::binary) << text;
    };
    const auto loc = [](const std::string& address) {
        return "<url><loc>" + address + "</loc></url>";
    };
    // Written only now because the sitemap addresses contain the server's port, which is known
    // once it has started.
    write("/robots.txt", "User-agent: *\nDisallow: /private/\n\nSitemap: " + host +
                             "/maps/index.xml\nSitemap: " + host + "/broken.xml\n");
    write("/maps/index.xml", "<sitemapindex><sitemap><loc>" + host +
                                 "/maps/pages.xml.gz</loc></sitemap><sitemap><loc>" + host +
                                 "/maps/loop.xml</loc></sitemap></sitemapindex>");
    // Names the index that led to it. A crawl that did not remember the sitemaps it has read would
    // go round for ever; here the repeat gives one note.
    write("/maps/loop.xml",
          "<sitemapindex><sitemap><loc>" + host + "/maps/index.xml</loc></sitemap></sitemapindex>");
    write("/maps/pages.xml.gz",
          gzipped("<urlset>" + loc(host + "/From-Map.html") + loc(host + "/private/secret.html") +
                  loc("http://" + other.hostText() + "/elsewhere.html") +
                  loc(host + "/linked.html") + "</urlset>"));
    write("/broken.xml", "this is no XML");
    write("/sitemap.xml", "<urlset>" + loc(host + "/probe.html") + "</urlset>");
    write("/index.html", "<title>start</title> <a href=\"linked.html\">l</a>\n");
    // The names are in lower case because the crawl asks for addresses that way: From-Map.html in
    // the sitemap is fetched as /from-map.html, which a case-sensitive file system would otherwise
    // not find.
    for (const char* page : {"/from-map.html", "/private/secret.html", "/linked.html",
                             "/probe.html", "/elsewhere.html"}) {
        write(page, std::string("<title>") + page + "</title> mapped words\n");
    }

    const CgiResponse response = crawl(host + "/index.html", "10");
    EXPECT_EQ("", response.err);
    const std::vector<std::string> lines = crawlLines(response.out);
    // The notes first, then the start page, the sitemaps' addresses in the order read (robots.txt
    // names one index and a broken file, the host's own /sitemap.xml comes next, then what the
    // index names), the disallowed one passed over, and last the start page's links.
    const std::vector<std::string> expected = {
        startLine(host + "/index.html", "10"),
        noteLine("sitemap " + host +
                 "/broken.xml is passed over: it is not well-formed XML (syntax error at line 1)"),
        noteLine("sitemap " + host + "/maps/pages.xml.gz: 1 address on other hosts passed over"),
        noteLine("sitemap " + host + "/maps/index.xml is named again: passed over"),
        addingLine(where + "/"),
        addingLine(where + "/probe.html"),
        addingLine(where + "/from-map.html"),
        addingLine(where + "/linked.html"),
        notEnoughLine(4),
    };
    // Sitemaps are read in the order they were named: index.xml, broken.xml, /sitemap.xml, then
    // pages.xml.gz and loop.xml from the index, which gives the three notes in this order.
    // linked.html stands both in a sitemap and on the start page and is added once, so four pages
    // remain.
    ASSERT_EQ(expected.size() + 1, lines.size()) << response.out;
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.end() - 1));
    EXPECT_EQ("4", db.value("select count(*) from pages"));
    EXPECT_EQ("0", db.value("select count(*) from pages where url like '%secret%'"));
    // Sitemaps are neither stored nor kept as copies.
    EXPECT_EQ("0", db.value("select count(*) from pages where url like '%.xml%'"));
    EXPECT_FALSE(std::filesystem::exists(import + where + "/maps"));

    // The page count bounds what the sitemaps add: two pages take two addresses, and reading
    // stops there.
    db.recreateTables();
    const std::vector<std::string> two = crawlLines(crawl(host + "/index.html", "2").out);
    const std::vector<std::string> expectedTwo = {
        startLine(host + "/index.html", "2"),
        noteLine("sitemap " + host +
                 "/broken.xml is passed over: it is not well-formed XML (syntax error at line 1)"),
        addingLine(where + "/"),
        addingLine(where + "/probe.html"),
    };
    // The start page and probe.html already make two, so pages.xml.gz and loop.xml are not read
    // and their notes are absent. The count is reached, so there is no heading either.
    ASSERT_EQ(expectedTwo.size() + 1, two.size());
    EXPECT_EQ(expectedTwo, std::vector<std::string>(two.begin(), two.end() - 1));

    // Without sitemaps the crawl is what it was.
    db.recreateTables();
    const std::vector<std::string> plain =
        crawlLines(crawl(host + "/index.html", "10", withoutSitemaps()).out);
    const std::vector<std::string> expectedPlain = {
        startLine(host + "/index.html", "10"),
        addingLine(where + "/"),
        addingLine(where + "/linked.html"),
        notEnoughLine(2),
    };
    // Only the start page and its one link are left. The sitemap lines in robots.txt are ignored
    // as well, so no note appears.
    ASSERT_EQ(expectedPlain.size() + 1, plain.size());
    EXPECT_EQ(expectedPlain, std::vector<std::string>(plain.begin(), plain.end() - 1));
}
