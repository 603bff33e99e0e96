/*
 * Runs the page fetcher against real local servers: ScriptedServer plays back prepared answers and
 * records the requests, LighttpdSite serves files over HTTP or HTTPS. A fetch goes from the url
 * through the extension filter and requestPath to the connection, follows redirects, decodes the
 * body and ends as text in lower case with line ends turned into blanks. Failures give an empty
 * result, and an optional string takes the reason for TLS and decoding errors. Limits on time and
 * size come in through FetchLimits. The trust store is chosen by an environment variable, which
 * ScopedEnvironment sets and puts back.
 */
#include "crawler/Fetcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crawler/Socket.h"
#include "tests/support/Compressed.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

// Short waits, so that the silent servers below cost little time.
FetchLimits shortTimeouts() {
    // Only these two waits are changed; the size limit and the time for a whole page keep their
    // defaults.
    FetchLimits timeouts;
    timeouts.connectMs = 2000;
    timeouts.receiveMs = 300;
    return timeouts;
}

// The complete request as the server receives it, with the empty line at its end. A new or
// reordered header in the fetcher has to be repeated here.
std::string expectedRequest(const std::string& path, const std::string& host) {
    return "GET " + path + " HTTP/1.0\r\nHost: " + host +
           "\r\nUser-Agent: Vornik/1.0\r\nAccept-Encoding: gzip\r\n\r\n";
}

// The literal is split because a hex escape takes in all hex digits that follow: "\x01b" would be
// read as one character instead of the byte 1 and a "b".
const char kControlAnswerText[] = "HTTP/1.0 200 OK\r\n\r\na\x01" "b\x7f" "c\xe9" "d\0" "e";
// The length is given because the text contains a zero byte, at which a plain conversion from
// char* would stop and lose the "e". The "- 1" leaves out the terminating zero of the literal.
const std::string kControlBytes(kControlAnswerText, sizeof kControlAnswerText - 1);

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::string& name, const std::string& value) : name(name) {
        const char* old = std::getenv(name.c_str());
        hadValue = old != nullptr;
        // The value is copied before setenv runs, since the pointer from getenv may no longer be
        // valid after the environment changes.
        if (hadValue) oldValue = old;
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Objects in one scope are destroyed in reverse order, so two of them for the same variable
    // unwind correctly: the later one puts back the value of the earlier one, and that one the
    // original.
    ~ScopedEnvironment() {
        if (hadValue) {
            setenv(name.c_str(), oldValue.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    std::string name;
    // Kept apart from oldValue because a variable that is set to an empty string is not the same
    // as one that is not set.
    bool hadValue = false;
    std::string oldValue;
};

}  // namespace

TEST(ExtensionFilter, AcceptsListedExtensionsInAnyCase) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // The extension runs from the last "." of the whole path, query included, up to a "?" or "#".
    // "/index.php?x=1" gives "php?x=1" and so "php", while "/a.html?file=x.pdf" gives "pdf" and is
    // refused. A path without any "." is accepted, one that ends in "." is not.
    const Case cases[] = {
        {"/", true},
        {"/docs/", true},
        {"/docs/page", true},
        {"/index.html", true},
        {"/a.HTM", true},
        {"/index.PHP", true},
        {"/x.php3", true},
        {"/x.cgi", true},
        {"/x.asp", true},
        {"/x.php4", true},
        {"/x.php5", true},
        {"/x.pl", true},
        {"/x.jsp", true},
        {"/x.mhtml", true},
        {"/x.aspx", true},
        {"/x.shtml", true},
        {"/notes.txt", true},
        {"/index.php?x=1", true},
        {"/a.html#part", true},
        {"/a.html?q=1#part", true},
        {"/manual.pdf", false},
        {"/logo.gif", false},
        {"/style.css", false},
        {"/archive.tar.gz", false},
        {"/page?v=1.5", false},         // the extension is "5"
        {"/docs.old/page", false},      // the extension is "old/page"
        {"/a.html?file=x.pdf", false},  // the last "." wins
        {"/page.", false},
        {"/x.phtml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.accepted, extensionAccepted(c.path));
    }
}

// The same filter as above, seen through a real fetch. It shows that the accepted list leads to
// pages and the refused one to nothing, although the server has files for both.
TEST(FetchPage, FetchesEveryAcceptedExtensionAndNoRefusedOne) {
    TempDir root;
    const std::vector<std::string> accepted = {"html", "htm",  "php",  "php3", "cgi",
                                               "asp",  "php4", "php5", "pl",   "jsp",
                                               "mhtml", "aspx", "shtml", "txt", "PHP"};
    const std::vector<std::string> refused = {"pdf", "gif", "png", "css", "js", "zip"};
    for (const auto* list : {&accepted, &refused}) {
        for (const std::string& extension : *list) {
            // The name of the extension is part of the text, so a mixed-up file would be noticed.
            std::ofstream(root.path() + "/page." + extension) << "Page " << extension << "\n";
        }
    }
    LighttpdSite site(root.path());
    for (const std::string& extension : accepted) {
        SCOPED_TRACE(extension);
        // Pages come back in lower case and with the line feed as a blank, so "Page PHP\n" becomes
        // "page php ".
        EXPECT_EQ("page " + std::string(extension == "PHP" ? "php" : extension) + " ",
                  fetchPage("http://" + site.hostText() + "/page." + extension, shortTimeouts()));
    }
    for (const std::string& extension : refused) {
        SCOPED_TRACE(extension);
        // The default limits do no harm here, because a refused url never gets as far as waiting
        // for a server.
        EXPECT_EQ("", fetchPage("http://" + site.hostText() + "/page." + extension));
    }

    // A refused url is not even connected to.
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nbody"}});
    EXPECT_EQ("", fetchPage("http://" + server.hostText() + "/manual.pdf"));
    // An empty result alone could also mean a failed fetch. The count shows that the filter acts
    // before the connection is made.
    EXPECT_EQ(0u, server.connectionCount());
}

TEST(FetchPage, SendsItsRequestLinesWithCrLf) {
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nbody"}});
    const std::string host = server.hostText();
    struct Case {
        std::string url;
        std::string path;
    };
    const Case cases[] = {
        {"http://" + host + "/docs/", "/docs/"},
        {host + "/a.html", "/a.html"},
        {"http://" + host, "/"},
        // The fragment stays with the browser.
        {" \thttp://" + host + "/a b.html?x=1#top\r\n", "/ab.html?x=1"},
        {"see http://" + host + "/index.php?p=2", "/index.php?p=2"},
    };
    // The server gives its single answer to each connection, so one server does for the whole
    // table and its list of requests grows by one per fetch.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ("body", fetchPage(cases[i].url, shortTimeouts()));
        // An ASSERT, since the next line would otherwise read past the end of the list.
        ASSERT_EQ(i + 1, server.requests().size());
        EXPECT_EQ(expectedRequest(cases[i].path, host), server.requests()[i]);
    }
}

TEST(FetchPage, BodyIsEverythingAfterTheFirstEmptyLine) {
    struct Case {
        const char* what;
        std::string answer;
        std::string result;
    };
    // The body starts after the first empty line, and only an answer with a 2xx status has one
    // that counts. CR is dropped while LF and tab become one blank each, so "first\r\n\r\nsecond"
    // keeps two blanks. The garbage status contains the letter O twice where digits belong.
    const Case cases[] = {
        {"CRLF header, CR dropped, LF and tab as spaces",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<P>Hello\r\nWorld\tTab</p>",
         "<p>hello world tab</p>"},
        {"LF header without a Connection line", "HTTP/1.0 200 OK\nServer: x\n\nBody line\n",
         "body line "},
        {"status line only", "HTTP/1.0 200 OK\r\n\r\nonly body", "only body"},
        {"header lines after Connection stay out",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Later: header words\r\n\r\nbody",
         "body"},
        {"blank lines inside the body stay",
         "HTTP/1.0 200 OK\r\n\r\nfirst\r\n\r\nsecond", "first  second"},
        {"Location in a 2xx body is text", "HTTP/1.0 200 OK\r\n\r\nLocation: /elsewhere.html\n",
         "location: /elsewhere.html "},
        {"Location header of a 2xx answer is not followed",
         "HTTP/1.0 200 OK\r\nLocation: /elsewhere.html\r\n\r\nhere", "here"},
        {"control and high bytes dropped", kControlBytes, "abcde"},
        {"no status line", "<html>hello</html>\n\nmore", ""},
        {"header never ends", "HTTP/1.0 200 OK\r\nServer: x\r\n", ""},
        {"nothing at all", "", ""},
        {"closed in the middle of the body", "HTTP/1.0 200 OK\r\n\r\npartial bo", "partial bo"},
        {"204 is 2xx", "HTTP/1.0 204 No Content\r\n\r\n", ""},
        {"206 is 2xx", "HTTP/1.1 206 Partial\r\n\r\nsome", "some"},
        {"404 page", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\nnot found", ""},
        {"500 page", "HTTP/1.0 500 Oops\r\n\r\nerror text", ""},
        {"100 without a final answer", "HTTP/1.1 100 Continue\r\n\r\ntext", ""},
        {"3xx without Location", "HTTP/1.0 302 Found\r\n\r\nmoved", ""},
        {"garbage status", "HTTP/1.0 2OO OK\r\n\r\nbody", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server({{c.answer}});
        EXPECT_EQ(c.result, fetchPage(server.hostText() + "/page.html", shortTimeouts()));
        // One connection in each case: a failed answer is not tried again, and a Location that
        // does not belong to a redirect leads nowhere.
        EXPECT_EQ(1u, server.connectionCount());
    }
}

// The chain runs from /start.html to /next.html on the same server and then to /t.html on another
// one. The second Location has its name in lower case and blanks around the value, which must not
// matter.
TEST(FetchPage, FollowsRedirectsOfThreeHundredAnswers) {
    ScriptedServer target({{"HTTP/1.0 200 OK\r\n\r\nOther server"}});
    ScriptedServer server({
        {"HTTP/1.0 302 Found\r\nLocation: /next.html\r\n\r\nmoved"},
        {"HTTP/1.1 301 Moved\r\nlocation:   http://" + target.hostText() + "/t.html  \r\n\r\n"},
    });
    EXPECT_EQ("other server", fetchPage(server.hostText() + "/start.html", shortTimeouts()));
    const std::vector<std::string> requests = server.requests();
    // An ASSERT, because the two requests are read by index below.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(expectedRequest("/start.html", server.hostText()), requests[0]);
    // A location that begins with "/" stays on the current host and port.
    EXPECT_EQ(expectedRequest("/next.html", server.hostText()), requests[1]);
    // The Host line has to change with the server, so the last request is checked against the
    // target's own address and port.
    ASSERT_EQ(1u, target.requests().size());
    EXPECT_EQ(expectedRequest("/t.html", target.hostText()), target.requests()[0]);

    // The redirect target goes through the extension filter like any url.
    ScriptedServer toPdf({{"HTTP/1.0 302 Found\r\nLocation: /manual.pdf\r\n\r\n"}});
    EXPECT_EQ("", fetchPage(toPdf.hostText() + "/a.html", shortTimeouts()));
    // The single connection is the one for /a.html. The redirect target is refused before a second
    // one is made.
    EXPECT_EQ(1u, toPdf.connectionCount());
}

TEST(FetchPage, RedirectChainsStopAfterFiveHops) {
    const ScriptedAnswer hop{"HTTP/1.0 307 Again\r\nLocation: /loop.html\r\n\r\n"};
    const ScriptedAnswer page{"HTTP/1.0 200 OK\r\n\r\nreached"};

    // Six requests: the first one and five redirects that are followed. The sixth answer is the
    // page.
    ScriptedServer fiveHops({hop, hop, hop, hop, hop, page});
    EXPECT_EQ("reached", fetchPage(fiveHops.hostText() + "/loop.html", shortTimeouts()));
    EXPECT_EQ(6u, fiveHops.connectionCount());

    // One redirect more. After six requests the fetch gives up, and the page that would come
    // seventh is never asked for.
    ScriptedServer sixHops({hop, hop, hop, hop, hop, hop, page});
    EXPECT_EQ("", fetchPage(sixHops.hostText() + "/loop.html", shortTimeouts()));
    EXPECT_EQ(6u, sixHops.connectionCount());

    // Ties the count to kMaxRedirects, while the two servers above hold the number five itself.
    // Changing the constant therefore means changing this test as well.
    ScriptedServer endless({hop});
    EXPECT_EQ("", fetchPage(endless.hostText() + "/loop.html", shortTimeouts()));
    EXPECT_EQ(1u + kMaxRedirects, endless.connectionCount());
}

// Repeats the basic behaviour with a real web server, whose headers and redirects are not written
// by the tests. /old.html has to give exactly the page that /a.html gives.
TEST(FetchPage, LighttpdSiteWithRedirect) {
    LighttpdSite site(crawlerFixtures() + "/site", {{"^/old\\.html$", "/a.html"}});
    const std::string host = site.hostText();
    const std::string pageA = fetchPage("http://" + host + "/a.html", shortTimeouts());
    EXPECT_NE(std::string::npos, pageA.find("<p>alpha apples</p>")) << pageA;
    EXPECT_EQ(pageA, fetchPage("http://" + host + "/old.html", shortTimeouts()));
    // A text file without a final line feed keeps its last line.
    EXPECT_EQ("charlie cherries plain text notes",
              fetchPage("http://" + host + "/c.txt", shortTimeouts()));
    // The server picks the index file for a directory, so both urls have to give the same text.
    EXPECT_EQ(fetchPage("http://" + host + "/dir/index.html", shortTimeouts()),
              fetchPage("http://" + host + "/dir/", shortTimeouts()));
    EXPECT_EQ("", fetchPage("http://" + host + "/missing.html", shortTimeouts()));
}

TEST(FetchPage, UnreachableOrMalformedUrlsGiveTheEmptyResult) {
    // A port where nothing listens, so the connection is refused at once and costs no waiting
    // time.
    const std::string refused = "127.0.0.1:" + std::to_string(unusedPort());
    // The ports cover the ways a number can be wrong: above 65535, zero, empty and followed by a
    // letter. Names under .invalid are reserved and never resolve. The last entry is a host name
    // of 100000 characters.
    const std::string cases[] = {
        "",
        "http://",
        "nonexistent.invalid/a.html",
        "http://" + refused + "/a.html",
        "https://127.0.0.1/a.html",
        "ftp://127.0.0.1/a.html",
        "127.0.0.1:99999/a.html",
        "127.0.0.1:0/a.html",
        "127.0.0.1:/a.html",
        "127.0.0.1:80x/a.html",
        std::string(100000, 'h') + "/a.html",
    };
    for (const std::string& url : cases) {
        // Shortened so that a failure does not print the whole of the very long host name.
        SCOPED_TRACE(url.substr(0, 60));
        EXPECT_EQ("", fetchPage(url, shortTimeouts()));
    }
}

TEST(FetchPage, SilentAndBrokenServersEndTheFetch) {
    // Accepts and never answers.
    ScriptedServer silent({{"", false}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", fetchPage(silent.hostText() + "/a.html", shortTimeouts()));
    // The wait for data is 300 ms, so three seconds leave room for a slow machine and still show
    // that the fetch does not hang.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);

    // Stops sending in the middle of the body: what came is the page.
    ScriptedServer stalled({{"HTTP/1.0 200 OK\r\n\r\nsome body", false}});
    EXPECT_EQ("some body", fetchPage(stalled.hostText() + "/a.html", shortTimeouts()));

    // Answers before the request and then resets the connection.
    ScriptedServer reset({{"HTTP/1.0 200 OK\r\n\r\nbroken off", true, true, true}});
    const std::string result = fetchPage(reset.hostText() + "/a.html", shortTimeouts());
    // A reset may throw away data that has already arrived, so the amount that gets through is not
    // fixed. Any beginning of the text is accepted, the empty one included, but nothing else.
    EXPECT_EQ(0u, std::string("broken off").find(result)) << result;

    // A line far longer than any buffer.
    const std::string huge(3 << 20, 'w');
    // Three megabytes in a header line and three more in the body, together still below the
    // default size limit, so nothing may be cut off.
    ScriptedServer enormous({{"HTTP/1.0 200 OK\r\nX-Big: " + huge + "\r\n\r\n" + huge + "\n"}});
    EXPECT_EQ(huge + " ", fetchPage(enormous.hostText() + "/a.html", shortTimeouts()));
}

TEST(RequestPath, DotSegmentsAndTheFragmentNeverGoOut) {
    struct Case {
        std::string path;
        std::string sent;
    };
    // "." segments vanish and ".." takes the segment before it along: in "/a/./b/../c.html" the
    // "." goes, then "b", which leaves "/a/c.html". At the root ".." has nothing to remove. A path
    // that ends in a dot segment keeps its final slash, so "/a/.." becomes "/". The query after
    // "?" is not touched.
    const Case cases[] = {
        {"/", "/"},
        {"/a/b/", "/a/b/"},
        {"/docs/index.html", "/docs/index.html"},
        {"/a.html#part", "/a.html"},
        {"/a/./b/../c.html#frag", "/a/c.html"},
        {"/dir/../e.html", "/e.html"},
        {"/../../etc/x.html", "/etc/x.html"},
        {"/a/.", "/a/"},
        {"/a/..", "/"},
        {"/a/b/../../..", "/"},
        {"/x.php?q=../a&b=./c#f", "/x.php?q=../a&b=./c"},
        {"/%2e%2e/x.html", "/%2e%2e/x.html"},  // escaped dots are no dot segments
        {"/A%7e/B.HTML", "/A%7e/B.HTML"},      // nothing else is normalised
        {"/#", "/"},
        // Not a valid URI path: sent as it is, without its fragment.
        {"/<i>\"&'.html#x", "/<i>\"&'.html"},
        {"/a b/../c.html#x", "/a b/../c.html"},
        {"//other.example/x.html#y", "//other.example/x.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.sent, requestPath(c.path));
    }
}

// The url given by the caller and the one from the Location header go through the same cleaning.
// It is checked here on what the server really received.
TEST(FetchPage, RequestsAndRedirectsGoOutWithoutDotSegmentsOrFragment) {
    ScriptedServer server({{"HTTP/1.0 302 Found\r\nLocation: /a/./b/../c.html#frag\r\n\r\n"},
                           {"HTTP/1.0 200 OK\r\n\r\nthe page"}});
    EXPECT_EQ("the page",
              fetchPage("http://" + server.hostText() + "/x/../start.html#top", shortTimeouts()));
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as the end of a macro argument.
    EXPECT_EQ((std::vector<std::string>{expectedRequest("/start.html", server.hostText()),
                                        expectedRequest("/a/c.html", server.hostText())}),
              server.requests());
}

TEST(FetchPage, EndlessAndDrippingAnswersAreCut) {
    const auto start = std::chrono::steady_clock::now();
    auto secondsSinceStart = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    {
        ScriptedServer endless({{"HTTP/1.0 200 OK\r\n\r\n", true, false, false, "word "}});
        FetchLimits timeouts = shortTimeouts();
        // The first 19 bytes are the 15 of "HTTP/1.0 200 OK" and two line ends of two bytes each,
        // which leaves 99981 bytes of the body.
        timeouts.maxBytes = 100000;
        const std::string page = fetchPage("http://" + endless.hostText() + "/", timeouts);
        // The limit counts the status line and the empty line too.
        EXPECT_EQ(100000u - 19u, page.size());
        EXPECT_EQ("word word ", page.substr(0, 10));
        EXPECT_LT(secondsSinceStart(), 5.0);
    }
    {
        // A byte every 100 ms: each wait for data is short, the whole answer never ends.
        ScriptedServer dripping({{"HTTP/1.0 200 OK\r\n\r\nstart", true, false, false, "x", 100}});
        FetchLimits timeouts = shortTimeouts();
        // The bytes come every 100 ms and the wait for data allows 300 ms, so that limit never
        // strikes. Only the time for the whole page can end this fetch.
        timeouts.pageMs = 1000;
        const auto dripStart = std::chrono::steady_clock::now();
        const std::string page = fetchPage("http://" + dripping.hostText() + "/", timeouts);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - dripStart).count();
        // The lower bound shows that the fetch used its time and did not stop early for another
        // reason.
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, 3.0);
        EXPECT_EQ("start", page.substr(0, 5));
        // "start" and at least two of the dripping bytes. About ten would fit into the second, so
        // a slow machine does not fail the test. What came before the cut is kept as the page.
        EXPECT_GE(page.size(), 7u);
        EXPECT_EQ(std::string::npos, page.find_first_not_of("x", 5));
    }
}

TEST(FetchPage, HttpsPagesComeOnlyFromCertificatesThatVerifyForTheirName) {
    const TestCertificates certificates;
    TempDir root;
    std::ofstream(root.path() + "/page.html") << "<title>Secure</title>\nover TLS\n";
    const std::string page = "<title>secure</title> over tls ";
    // OpenSSL takes its trusted certificates from the file named in this variable, so it must be
    // set before the first HTTPS fetch. The authority that signed the good certificate becomes the
    // trusted one.
    const ScopedEnvironment trust("SSL_CERT_FILE", certificates.authority());

    LighttpdSite good(root.path(), {}, certificates.good());
    const std::string port = std::to_string(good.port());
    std::string refusal;
    EXPECT_EQ(page, fetchPage("https://localhost:" + port + "/page.html", shortTimeouts(), &refusal));
    // A successful fetch leaves the reason empty, so callers can tell an empty page from a refused
    // one.
    EXPECT_EQ("", refusal);
    // An address is checked against the certificate's IP entries, as a name against its names.
    EXPECT_EQ(page, fetchPage("https://127.0.0.1:" + port + "/page.html", shortTimeouts()));
    // A plain page redirecting to https, and an https page redirecting with a relative Location.
    LighttpdSite plain(root.path(), {{"^/old\\.html$", "https://localhost:" + port + "/page.html"}});
    EXPECT_EQ(page, fetchPage("http://" + plain.hostText() + "/old.html", shortTimeouts()));
    // The relative Location is resolved against /dir/old.html and so leads to /page.html, still
    // over HTTPS and on the same port.
    LighttpdSite moved(root.path(), {{"^/dir/old\\.html$", "../page.html"}}, certificates.good());
    EXPECT_EQ(page, fetchPage("https://localhost:" + std::to_string(moved.port()) + "/dir/old.html",
                              shortTimeouts()));

    // The size cap holds for a TLS body as for a plain one.
    std::ofstream(root.path() + "/big.html") << std::string(200000, 'b');
    FetchLimits capped = shortTimeouts();
    // The header counts towards the limit, so the body must stay below 4096. The lower bound of
    // 3000 leaves over a thousand bytes for lighttpd's header lines, whose exact length is not
    // fixed.
    capped.maxBytes = 4096;
    const std::string cut = fetchPage("https://localhost:" + port + "/big.html", capped);
    EXPECT_GT(cut.size(), 3000u);
    EXPECT_LT(cut.size(), 4096u);
    EXPECT_EQ(std::string::npos, cut.find_first_not_of('b'));

    LighttpdSite wrongName(root.path(), {}, certificates.wrongName());
    LighttpdSite expired(root.path(), {}, certificates.expired());
    LighttpdSite selfSigned(root.path(), {}, certificates.selfSigned());
    // Security level 0 is what lets the server offer so old a protocol at all. Without it the
    // handshake could fail on the server's side for a different reason.
    LighttpdSite oldTls(root.path(), {}, certificates.good(),
                        "ssl.openssl.ssl-conf-cmd = (\"MinProtocol\" => \"TLSv1.1\", "
                        "\"MaxProtocol\" => \"TLSv1.1\", \"CipherString\" => \"DEFAULT@SECLEVEL=0\")\n");
    ScriptedServer stalled({{"", false}});
    struct Case {
        std::string what;
        std::string url;
        std::string reason;
    };
    // The reasons contain OpenSSL's own wording and error codes, so a library release that words
    // them differently makes these strings fail although the certificates are still refused.
    const Case cases[] = {
        {"name mismatch", "https://localhost:" + std::to_string(wrongName.port()) + "/page.html",
         "certificate not accepted: hostname mismatch"},
        {"expired", "https://localhost:" + std::to_string(expired.port()) + "/page.html",
         "certificate not accepted: certificate has expired"},
        {"self-signed", "https://localhost:" + std::to_string(selfSigned.port()) + "/page.html",
         "certificate not accepted: self-signed certificate"},
        {"plain server", "https://" + plain.hostText() + "/page.html",
         "the TLS handshake failed: error:0A00010B:SSL routines::wrong version number"},
        {"TLS 1.1 only", "https://localhost:" + std::to_string(oldTls.port()) + "/page.html",
         "the TLS handshake failed: error:0A00042E:SSL routines::tlsv1 alert protocol version"},
        {"stalled handshake", "https://" + stalled.hostText() + "/page.html",
         "the TLS handshake timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("", fetchPage(c.url, shortTimeouts(), &why));
        // Holds for the stalled handshake above all: the time limits have to cover the TLS
        // handshake too, not only the reading of the answer.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  3.0);
        EXPECT_EQ(c.reason, why);
    }

    // Without the test authority in the trust store the good certificate is refused too.
    const ScopedEnvironment untrusted("SSL_CERT_FILE", certificates.selfSigned());
    // The same url succeeded at the start of this test. Only the variable has changed since, so
    // the trust store has to be read anew for a fetch and not kept from the first one.
    EXPECT_EQ("", fetchPage("https://localhost:" + port + "/page.html", shortTimeouts(), &refusal));
    EXPECT_EQ("certificate not accepted: unable to get local issuer certificate", refusal);
}

TEST(FetchPage, CompressedAndChunkedBodiesAreDecodedAsTheyArrive) {
    // What the server sends. The next string is what has to come out, in lower case and with the
    // line feed as a blank, whichever coding was used on the way.
    const std::string page = "<HTML><title>Packed</title>\n" + std::string(70000, 'w') + "</html>";
    const std::string text = "<html><title>packed</title> " + std::string(70000, 'w') + "</html>";
    const std::string packed = gzipped(page);
    std::string chunkedPacked;
    // Cuts the compressed bytes into chunks of 1000, announced as "3e8", with a shorter one at the
    // end. The chunk borders fall anywhere in the gzip data, so the framing has to be removed
    // before the decompression.
    for (size_t at = 0; at < packed.size(); at += 1000) {
        const std::string piece = packed.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunkedPacked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunkedPacked += "0\r\n\r\n";
    struct Case {
        std::string what;
        std::string answer;
    };
    // The sizes of the chunked identity case are hexadecimal. 15 is 21 bytes: 15 for
    // "Packed</title>" with its line feed and six "w". fffc is 65532 and 1175 is 4469, of which
    // "</html>" takes 7. The "w" add up to 6 + 65532 + 4462 = 70000, as in the expected text.
    const Case cases[] = {
        {"server that ignores the header", "HTTP/1.0 200 OK\r\n\r\n" + page},
        {"gzip", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed},
        {"x-gzip in capitals", "HTTP/1.0 200 OK\r\nCONTENT-ENCODING: X-Gzip\r\n\r\n" + packed},
        {"deflate", "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + zlibWrapped(page)},
        {"bare deflate",
         "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + rawDeflated(page)},
        {"chunked gzip",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
             chunkedPacked},
        {"chunked identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::string("6\r\n<HTML>\r\n") + "7\r\n<title>\r\n" +
                                 "15\r\nPacked</title>\n" + std::string(6, 'w') + "\r\n" +
                                 "fffc\r\n" + std::string(0xfffc, 'w') + "\r\n" +
                                 "1175\r\n" + std::string(0x1175 - 7, 'w') + "</html>\r\n" +
                                 "0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server({{c.answer}});
        std::string refusal;
        // Compared as a bool so that a failure does not print 70000 characters.
        EXPECT_TRUE(text == fetchPage(server.hostText() + "/page.html", shortTimeouts(), &refusal));
        EXPECT_EQ("", refusal);
    }
    // A coding not asked for is left as it came, as before.
    ScriptedServer brotli({{"HTTP/1.0 200 OK\r\nContent-Encoding: br\r\n\r\nBody as sent"}});
    // Only the usual change to lower case is made. An unknown coding is neither an error nor a
    // reason to refuse the page.
    EXPECT_EQ("body as sent", fetchPage(brotli.hostText() + "/page.html", shortTimeouts()));
}

TEST(FetchPage, BodiesThatDoNotDecodeAreRefusedWithTheirReason) {
    struct Case {
        std::string what;
        std::string answer;
        std::string reason;
    };
    // The second answer contains a zero byte, so its length is given: 17 for the status line, 24
    // for the header line, 2 for the empty line, 4 for the gzip bytes and 4 for "rest" make 51. In
    // the third, five bytes are announced and "f" follows where a line end is due.
    const Case cases[] = {
        {"plain text claiming gzip",
         "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n<html>plain page</html>",
         "the body claims gzip coding and does not decode (incorrect header check)"},
        {"gzip of an unknown method",
         std::string("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b\x09\0rest", 51),
         "the body claims gzip coding and does not decode (unknown compression method)"},
        {"chunked framing broken",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcdefgh\r\n0\r\n\r\n",
         "the chunked body is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server({{c.answer}});
        std::string refusal;
        EXPECT_EQ("", fetchPage(server.hostText() + "/page.html", shortTimeouts(), &refusal));
        EXPECT_EQ(c.reason, refusal);
        // A second fetch from the same server, this time with the status. The server said 200, but
        // a body that cannot be decoded counts as no answer at all, so the status is 0 and no
        // partial text is handed out.
        const FetchAnswer answer = fetchAnswer(server.hostText() + "/page.html", shortTimeouts());
        EXPECT_EQ(0, answer.status);
        EXPECT_EQ("", answer.body);
    }
}

TEST(FetchPage, TheSizeLimitCountsDecodedBytesAsItCountsPlainOnes) {
    struct Case {
        std::string what;
        std::string header;
        std::string body;
        size_t limit;
    };
    const std::string bomb = gzippedRun('a', 64u * 1024 * 1024);
    // The last chunk announces ffffffff bytes, far more than are sent. The body can therefore
    // never be complete, and the size limit has to end the fetch.
    const Case cases[] = {
        {"plain body", "HTTP/1.0 200 OK\r\n\r\n", std::string(200000, 'a'), 100000},
        {"gzip bomb", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n", bomb, 100000},
        {"gzip bomb, the 10 MB default", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n", bomb,
         FetchLimits().maxBytes},
        {"chunked gzip bomb",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         "ffffffff\r\n" + bomb, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server({{c.header + c.body}});
        FetchLimits limits = shortTimeouts();
        // The header is taken off the limit and the decoded body fills the rest. For the gzip case
        // the header has 43 bytes, so 99957 bytes of text remain, however small the compressed
        // body was.
        limits.maxBytes = c.limit;
        std::string refusal;
        const std::string text = fetchPage(server.hostText() + "/page.html", limits, &refusal);
        // Header and body together make the limit, as they always did for a plain body.
        EXPECT_EQ(c.limit - c.header.size(), text.size());
        EXPECT_EQ(std::string::npos, text.find_first_not_of('a'));
        // A page that was cut is still a page: the limit leaves no reason behind.
        EXPECT_EQ("", refusal);
    }
}

TEST(FetchPage, LighttpdCompressesForUsOverHttpAndHttps) {
    const TestCertificates certificates;
    const ScopedEnvironment trust("SSL_CERT_FILE", certificates.authority());
    TempDir root;
    std::string page = "<html><title>Deflated</title>\n";
    // 2000 different lines, enough text for compression to pay off and for lost or doubled parts
    // to show in the comparison.
    for (int line = 0; line < 2000; ++line) page += "line " + std::to_string(line) + "\n";
    page += "</html>\n";
    std::ofstream(root.path() + "/page.html") << page;
    const std::string deflate =
        "server.modules += (\"mod_deflate\")\n"
        "deflate.mimetypes = (\"text/\")\n"
        "deflate.allowed-encodings = (\"gzip\", \"deflate\")\n";
    // Three servers over the same directory, so the only differences are compression and TLS.
    LighttpdSite plain(root.path(), {}, "", deflate);
    LighttpdSite secure(root.path(), {}, certificates.good(), deflate);
    LighttpdSite uncompressed(root.path());

    // The server does compress what we ask for.
    SocketClient client("127.0.0.1", plain.port(), 2000, 2000);
    client.sendLine("GET /page.html HTTP/1.0");
    client.sendLine("Accept-Encoding: gzip");
    client.sendLine("");
    const std::string raw = client.readToEnd();
    // Asked by hand, without the fetcher. If lighttpd sent the page uncompressed, the comparisons
    // below would succeed without anything being decoded.
    EXPECT_NE(std::string::npos, raw.find("\r\nContent-Encoding: gzip\r\n"));
    EXPECT_LT(raw.size(), page.size() / 2);

    const std::string expected =
        fetchPage("http://" + uncompressed.hostText() + "/page.html", shortTimeouts());
    // Checks the reference itself, since three empty results would also be equal.
    EXPECT_EQ(0u, expected.find("<html><title>deflated</title> line 0 line 1 "));
    EXPECT_EQ(expected, fetchPage("http://" + plain.hostText() + "/page.html", shortTimeouts()));
    EXPECT_EQ(expected, fetchPage("https://localhost:" + std::to_string(secure.port()) +
                                      "/page.html",
                                  shortTimeouts()));
}

TEST(FetchStreamed, HandsTheDecodedBodyOverInSmallPiecesAsItArrives) {
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
    ScriptedServer server({{header + gzippedRun('b', 64u * 1024 * 1024)}});
    // The size limit stays at its default, well below the 64 MB that the body would expand to.
    FetchLimits limits = shortTimeouts();
    size_t total = 0;
    size_t largest = 0;
    size_t pieces = 0;
    const int status = fetchStreamed(
        server.hostText() + "/sitemap.xml", limits,
        [&](const std::string& piece) {
            total += piece.size();
            largest = std::max(largest, piece.size());
            ++pieces;
            // True asks for the next piece, false ends the fetch.
            return true;
        },
        ExtensionRule::AnyExtension);
    EXPECT_EQ(200, status);
    // The same rule as for whole pages: header and decoded body share the limit.
    EXPECT_EQ(limits.maxBytes - header.size(), total);
    // A kilobyte of deflate input expands to about a megabyte at most.
    EXPECT_LE(largest, 1100u * 1024);
    // Several pieces are proof that the body is passed on while it arrives. Collected first and
    // handed over in one go, it would give a single piece.
    EXPECT_GT(pieces, 9u);

    // A sink that has enough ends the fetch.
    size_t taken = 0;
    // The status is still 200 when the sink stops the fetch, so a caller who has enough does not
    // see a failure. At most one piece may have been taken.
    EXPECT_EQ(200, fetchStreamed(
                       server.hostText() + "/sitemap.xml", limits,
                       [&taken](const std::string& piece) {
                           taken += piece.size();
                           return false;
                       },
                       ExtensionRule::AnyExtension));
    EXPECT_LE(taken, 1100u * 1024);
    // The extension filter still holds for pages.
    EXPECT_EQ(0, fetchStreamed(
                     server.hostText() + "/sitemap.xml", limits,
                     [](const std::string&) { return true; }, ExtensionRule::Filtered));
    // One connection for each of the first two fetches. The filtered one was refused for its "xml"
    // extension before it could connect, which is also why its status is 0.
    EXPECT_EQ(2u, server.connectionCount());
}
