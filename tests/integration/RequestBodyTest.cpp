// Posted bodies that are too long or whose stated length is not to be trusted: each gets one
// whole page that says so, read in bounded memory, and the next request is served as usual.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TestDb.h"

namespace {

const size_t kDefaultCap = 1024 * 1024;

// A form post of exactly `size` bytes that searches for zebra.
std::string zebraBody(size_t size) {
    const std::string start = "T1=zebra&pad=";
    return start + std::string(size - start.size(), 'x');
}

std::string refusalPage(const std::string& messageHtml) {
    return responseStart() + pageHead("Vornik: Request Refused", false, true) +
           "<p><font color=\"red\">" + messageHtml + "</font></p>\n</body>" + responseEnd();
}

const char kTooLarge[] =
    "The request&#39;s body is too large: the most accepted is 1048576 bytes.";
const char kNotANumber[] = "The request&#39;s length is not a number of bytes.";
const char kShort[] = "The request&#39;s body is shorter than its stated length.";

}  // namespace

TEST(RequestBody, HostileBodiesGetOneWholePageAndTheNextRequestIsWhole) {
    TestDb db;
    db.recreateTables();
    const int page = db.addPage("Zebra", "http://host/zebra");
    db.addWord("zebra", page, 4);
    struct Case {
        const char* what;
        std::string body;
        std::string contentLength;  // "" sends the body's own length
        std::string maxBodyBytes;   // "" keeps the default cap
        std::string messageHtml;
    };
    const Case cases[] = {
        {"one byte over the cap", zebraBody(kDefaultCap + 1), "", "", kTooLarge},
        {"a huge length and a short body", "T1=zebra", "2147483647", "", kTooLarge},
        {"a length past any number", "T1=zebra", "99999999999999999999999999", "", kTooLarge},
        {"not a number", "T1=zebra", "8 bytes", "", kNotANumber},
        {"negative", "T1=zebra", "-8", "", kNotANumber},
        {"digits past the cap, then a letter", "T1=zebra", "99999999999x", "", kNotANumber},
        {"a body shorter than stated", "T1=zebra", "9", "", kShort},
        {"over a cap set lower", "T1=zebra&search=Search", "", "16",
         "The request&#39;s body is too large: the most accepted is 16 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiRequest request;
        request.query = "mode=search";
        request.method = "POST";
        request.body = c.body;
        if (!c.contentLength.empty()) request.environment.push_back({"CONTENT_LENGTH", c.contentLength});
        if (!c.maxBodyBytes.empty()) {
            request.environment.push_back({"VORNIK_MAX_BODY_BYTES", c.maxBodyBytes});
        }
        const CgiResponse response = runCgi(request);
        EXPECT_EQ(refusalPage(c.messageHtml), response.out);
        EXPECT_EQ("", response.err);
        EXPECT_EQ(0, response.exitStatus);
        if (testRoute() == CgiRoute::Process) {
            // The program alone, not a body of the stated length (2 GB for the huge one).
            EXPECT_LT(response.maxRssKb, 64 * 1024);
        }
        const CgiResponse next = getPage("");
        EXPECT_EQ(responseStart() + homePage(false, 1) + responseEnd(), next.out);
        EXPECT_EQ("", next.err);
    }
}

TEST(RequestBody, ABodyExactlyAtTheCapIsAnswered) {
    TestDb db;
    db.recreateTables();
    const int page = db.addPage("Zebra", "http://host/zebra");
    db.addWord("zebra", page, 4);
    const std::string expected = maskSearchTime(postForm("mode=search", "T1=zebra").out);
    EXPECT_NE(std::string::npos, expected.find(resultsHeader("zebra", 0, 1, 1)));
    const CgiResponse response = postForm("mode=search", zebraBody(kDefaultCap));
    EXPECT_EQ(expected, maskSearchTime(response.out));
    EXPECT_EQ(0, response.exitStatus);
}
