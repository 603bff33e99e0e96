/*
 * Runs searches through the CGI program and checks the JSON answers, mostly by holding them
 * against the HTML page for the same query. The HTML is read line by line into a plain structure,
 * the JSON is parsed, and its strings are turned back into latin1 and escaped so that both sides
 * have the same form. Tests fill newly made tables before they ask for a page, since each request
 * sees just what the database holds at that time. Further tests cover encoding, other format
 * values, error answers with their status, and the OpenSearch description.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "front/Html.h"
#include "tests/support/CgiRun.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TestDb.h"

namespace {

// A response cut into its header lines and its body.
struct Answer {
    std::vector<std::string> header;
    std::string body;
};

// Cuts at the first empty line, so "A\n\nB\n\nC" gives the header A and the body "B\n\nC". Output
// without an empty line becomes all body, and the empty header then fails the header checks of the
// callers.
Answer splitAnswer(const std::string& out) {
    Answer answer;
    const size_t end = out.find("\n\n");
    if (end == std::string::npos) {
        answer.body = out;
        return answer;
    }
    answer.header = splitLines(out.substr(0, end));
    answer.body = out.substr(end + 2);
    return answer;
}

// UTF-8 of code points below 256 back to the latin1 bytes the tables hold.
std::string latin1Of(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Plain char may be signed, in which case bytes from 0x80 up would be negative and the
        // comparison with 0xC0 would never hold.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // A lead byte is joined with the byte after it, and ++i steps over that one. For C3 A9
        // this gives (3 << 6) | 0x29 = 0xE9. Two bits of the lead byte are enough below 256, since
        // the lead is then C2 or C3. A lead byte at the very end is copied as it is, which avoids
        // reading past the string.
        if (c >= 0xC0 && i + 1 < utf8.size()) {
            bytes += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        } else {
            bytes += static_cast<char>(c);
        }
    }
    return bytes;
}

// What an HTML results page shows, read off its lines.
struct ShownRow {
    bool common = false;
    // Link text and address stay in their escaped HTML form. They are empty for a common word, and
    // count stays empty in the rows of a phrase search.
    std::string id, linkTextHtml, urlHtml, count;
};
struct ShownPage {
    // Stays false when the page has no summary line, which tells a page of results, even an empty
    // one, from some other page.
    bool listed = false;
    int start = -1, end = -1, total = -1;
    std::vector<ShownRow> rows;
    std::vector<std::vector<int>> paging;  // label, start, end, current
};

// Rows are built from several lines in turn: the link line opens a row, and the count and linksto
// lines then fill in the last one. Those two need a row to exist already, because back() on an
// empty vector is undefined.
ShownPage readHtmlPage(const std::string& out) {
    // The minus sign is allowed because one of the queries asks for a negative start.
    const std::regex summary(" displaying results (-?\\d+)-(-?\\d+) of (\\d+) search took");
    const std::regex link("^<td width=\"75%\"><b><a href=\"([^\"]*)\">(.*)</a></b></td>$");
    const std::regex count("^<td width=\"25%\">(\\d+) occurrences of .*</td></tr>$");
    const std::regex linksTo("^<tr><td colspan=\"2\"><a href=\"vornik.exe\\?mode=linksto=(\\d+)\">");
    // The search text is matched up to the next ampersand, so it works as long as an ampersand
    // inside the text is written encoded in the link.
    const std::regex paging("<a href=\"vornik.exe\\?mode=search&find=[^&]*&start=(\\d+)&end="
                            "(\\d+)\">(\\d+)</a>");
    ShownPage page;
    std::smatch match;
    for (const std::string& line : splitLines(out)) {
        if (std::regex_search(line, match, summary)) {
            page.listed = true;
            page.start = std::stoi(match[1]);
            page.end = std::stoi(match[2]);
            page.total = std::stoi(match[3]);
        } else if (line == "<h1>This word is a common word therefore it can be searched</h1>") {
            page.rows.push_back({true, "", "", "", ""});
        } else if (std::regex_match(line, match, link)) {
            // The groups are swapped: the pattern finds the address first and the link text
            // second, while the row holds the text first.
            page.rows.push_back({false, "", match[2], match[1], ""});
        } else if (std::regex_match(line, match, count)) {
            page.rows.back().count = match[1];
        } else if (std::regex_search(line, match, linksTo)) {
            page.rows.back().id = match[1];
        } else if (std::regex_search(line, match, paging)) {
            // The pattern yields start, end and label, stored here as label, start, end. The
            // fourth number is 1 when the link is bold, which marks the current page. One link is
            // taken from a line.
            page.paging.push_back({std::stoi(match[3]), std::stoi(match[1]), std::stoi(match[2]),
                                   line.find("<b><a href") != std::string::npos});
        }
    }
    return page;
}

// Checks the JSON answer for query against the HTML page for the same query without the
// format field.
void expectJsonMatchesPage(const std::string& query, bool phrase) {
    // Names the query in failures, since many queries pass through this one helper.
    SCOPED_TRACE(query);
    const CgiResponse html = getPage(query);
    const CgiResponse json = getPage(query + "&format=json");
    const ShownPage shown = readHtmlPage(html.out);
    // Without a summary line the -1 defaults would be compared with the JSON and give misleading
    // failures, so the helper stops and prints the page.
    ASSERT_TRUE(shown.listed) << html.out;
    const Answer answer = splitAnswer(json.out);
    // Exactly one header line is expected: a search that succeeds sends no status line, unlike the
    // failures tested further down.
    EXPECT_EQ(std::vector<std::string>{"Content-Type: application/json; charset=utf-8"},
              answer.header);
    EXPECT_EQ(0, json.exitStatus);
    const nlohmann::json object = nlohmann::json::parse(answer.body);  // throws if invalid
    EXPECT_EQ(phrase, object.at("phrase").get<bool>());
    EXPECT_EQ(shown.start, object.at("start").get<int>());
    EXPECT_EQ(shown.end, object.at("end").get<int>());
    EXPECT_EQ(shown.total, object.at("total").get<int>());
    EXPECT_GE(object.at("seconds").get<double>(), 0.0);
    const nlohmann::json& rows = object.at("results");
    // Must be fatal, because the loop uses one index for both lists.
    ASSERT_EQ(shown.rows.size(), rows.size()) << answer.body;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const nlohmann::json& row = rows[i];
        // A common word carries its flag and no address. Leaving the round here keeps the checks
        // below from asking for fields that such a row lacks.
        if (shown.rows[i].common) {
            EXPECT_TRUE(row.at("common_word").get<bool>());
            EXPECT_FALSE(row.contains("url"));
            continue;
        }
        EXPECT_FALSE(row.contains("common_word"));
        EXPECT_EQ(shown.rows[i].id, std::to_string(row.at("id").get<int>()));
        // The JSON holds UTF-8 without HTML escaping, the page latin1 with it. Converting first
        // and escaping second repeats what the page shows, so the two can be compared byte for
        // byte.
        EXPECT_EQ(shown.rows[i].linkTextHtml, htmlEscape(latin1Of(row.at("name"))));
        EXPECT_EQ(shown.rows[i].urlHtml, htmlEscape(latin1Of(row.at("url"))));
        // Phrase results have no count at all, not a count of zero.
        EXPECT_EQ(phrase, !row.contains("count"));
        if (!phrase) {
            EXPECT_EQ(shown.rows[i].count, std::to_string(row.at("count").get<int>()));
        }
    }
    const nlohmann::json& paging = object.at("more_results");
    ASSERT_EQ(shown.paging.size(), paging.size());
    for (size_t i = 0; i < paging.size(); ++i) {
        EXPECT_EQ(shown.paging[i][0], paging[i].at("label").get<int>());
        EXPECT_EQ(shown.paging[i][1], paging[i].at("start").get<int>());
        EXPECT_EQ(shown.paging[i][2], paging[i].at("end").get<int>());
        EXPECT_EQ(shown.paging[i][3] != 0, paging[i].at("current").get<bool>());
    }
}

class JsonResultsTest : public testing::Test {
protected:
    // The database member is built before the constructor body runs, so it can be used here.
    JsonResultsTest() { db.recreateTables(); }
    TestDb db;
};

}  // namespace

TEST_F(JsonResultsTest, JsonListsWhatTheHtmlPageListsForEachSearch) {
    // Rows of page 0 make these common words. Together with the page word "theory" they let the
    // query th% bring up common and ordinary rows in one answer.
    db.addWord("the", 0, 0);
    db.addWord("this", 0, 0);
    // The name joins what each format has to treat in its own way: a latin1 letter, markup, an
    // ampersand, quotes, a backslash and a control byte.
    const int odd = db.addPage("<b>Caf\xE9</b> & \"quotes\" \\ \x01", "http://host/?a=1&b=<2>",
                               "the big cat sat");
    // The text "big cat" is found here only as the start of "big catalogue". The test does not fix
    // whether that counts as a hit, just that both formats agree on it.
    const int shortName = db.addPage("x", "http://host/short", "a big catalogue");
    const int theory = db.addPage("Theory", "http://host/theory", "");
    db.addWord("cat", odd, 7);
    db.addWord("cat", shortName, 3);
    db.addWord("dog", shortName, 1);
    db.addWord("theory", theory, 2);
    // Gives 25 hits with counts from 25 down to 1, so no two are equal and the results run over
    // several pages of ten.
    for (int i = 0; i < 25; ++i) {
        db.addWord("many", db.addPage("Page " + std::to_string(i), "http://host/" +
                                      std::to_string(i)), 25 - i);
    }
    struct Case {
        std::string query;
        bool phrase;
    };
    // In these queries the phrase flag is true wherever %22, an encoded double quote, occurs, even
    // in the middle of the text. The ranges include one that runs past the 25 hits and one that
    // starts below zero.
    const Case cases[] = {
        {"mode=search&find=cat", false},
        {"mode=search&find=cat%20dog", false},
        {"mode=search&find=Ca%25", false},
        {"mode=search&find=the", false},
        {"mode=search&find=th%25", false},
        {"mode=search&find=%22Big%20Cat%22", true},
        {"mode=search&find=%22big%20%22", true},
        {"mode=search&find=zebra", false},
        {"mode=search&find=%22zebra%20crossing%22", true},
        {"mode=search&find=many", false},
        {"mode=search&find=many&start=10&end=20", false},
        {"mode=search&find=many&start=20&end=99", false},
        {"mode=search&find=many&start=-5&end=3", false},
        {"mode=search&find=%3Cscript%3E%27%5C%01%E9%26cat&start=0&end=10", false},
        {"mode=search&find=%3Cscript%3E%22%27%5C%01%E9&start=0&end=10", true},
        {"mode=search&find=%22%3C%2Fb%3E%3Cscript%3E%22", true},
    };
    for (const Case& c : cases) expectJsonMatchesPage(c.query, c.phrase);
}

TEST_F(JsonResultsTest, StringsAreUtf8AndEscaped) {
    // In the tables the two letters are single bytes. The answer must hold them as two bytes each:
    // E9 becomes C3 A9 and FF becomes C3 BF.
    const int page = db.addPage("Caf\xE9 \"<x>\"", "http://host/\xFF");
    db.addWord("cafe", page, 1);
    const Answer answer = splitAnswer(getPage("mode=search&find=cafe&format=json").out);
    const nlohmann::json object = nlohmann::json::parse(answer.body);
    // Parsing has undone the JSON escapes, so the markup is back in this value. The search for '<'
    // below looks at the raw body instead, where the sign must not appear.
    EXPECT_EQ("Caf\xC3\xA9 \"<x>\"", object["results"][0]["name"].get<std::string>());
    EXPECT_EQ("http://host/\xC3\xBF", object["results"][0]["url"].get<std::string>());
    // No markup can close a script element the answer is put in.
    EXPECT_EQ(std::string::npos, answer.body.find('<'));
    EXPECT_EQ("cafe", object["search"].get<std::string>());
}

TEST_F(JsonResultsTest, OtherFormatsAndOtherModesGiveTheHtmlPage) {
    const int page = db.addPage("Cat", "http://host/c");
    db.addWord("cat", page, 1);
    // The search time differs between runs and has to be masked before whole pages can be
    // compared.
    const std::string html = maskSearchTime(getPage("mode=search&find=cat").out);
    // Makes sure the page used as the measure is HTML. Otherwise the comparisons below could agree
    // on the same wrong answer.
    ASSERT_EQ(0u, html.find(responseStart()));
    // The value is compared exactly: capitals, a longer word that begins with json and an empty
    // value all leave the HTML page as it was.
    for (const char* query :
         {"mode=search&find=cat&format=xml", "mode=search&find=cat&format=JSON",
          "mode=search&find=cat&format=jsonp", "mode=search&find=cat&format="}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(html, maskSearchTime(getPage(query).out));
    }
    // Another page than the search, asked for as JSON, stays that page.
    const CgiResponse listing = getPage("mode=showpages&format=json");
    EXPECT_EQ(0u, listing.out.find(responseStart()));
}

TEST_F(JsonResultsTest, AFailedSearchIsAWholeErrorObjectWithItsStatus) {
    const CgiResponse down = runCgi(unreachableDatabase("mode=search&find=cat&format=json"));
    Answer answer = splitAnswer(down.out);
    EXPECT_EQ((std::vector<std::string>{"Status: 503 Service Unavailable",
                                        "Content-Type: application/json; charset=utf-8"}),
              answer.header);
    nlohmann::json object = nlohmann::json::parse(answer.body);
    // The error must be the sole field, so a failed search cannot pass for a result with some
    // fields missing.
    EXPECT_EQ(1u, object.size());
    EXPECT_NE(std::string::npos, object.at("error").get<std::string>().find("database"));
    // The failure is told by the HTTP status; the program itself still ends normally.
    EXPECT_EQ(0, down.exitStatus);

    // A query too short for the fields it names.
    answer = splitAnswer(getPage("mode=search&fi&format=json").out);
    EXPECT_EQ((std::vector<std::string>{"Status: 400 Bad Request",
                                        "Content-Type: application/json; charset=utf-8"}),
              answer.header);
    EXPECT_EQ("The search request cannot be read.",
              nlohmann::json::parse(answer.body).at("error").get<std::string>());

    const int page = db.addPage("Cat", "http://host/c");
    db.addWord("cat", page, 1);
    // Page 1 is the page just added, the first one in new tables.
    db.execute("insert into words (word, page, count) values ('apple', 1, 1), ('pear', 1, 2)");
    // Each round doubles the table. The 3 rows become 3 * 65536 = 196608 after 16 rounds, enough
    // work for the search to run over the very short limit set below.
    for (int i = 0; i < 16; ++i) {
        db.execute("insert into words (word, page, count) select word, page, count from words");
    }
    CgiRequest request;
    request.query = "mode=search&find=%&format=json";
    request.environment = {{"VORNIK_SEARCH_TIME_LIMIT", "0.001"}};
    answer = splitAnswer(runCgi(request).out);
    EXPECT_EQ((std::vector<std::string>{"Status: 504 Gateway Timeout",
                                        "Content-Type: application/json; charset=utf-8"}),
              answer.header);
    object = nlohmann::json::parse(answer.body);
    // The message repeats the limit from the environment, so the two have to be changed together.
    EXPECT_EQ("The search was stopped: it took longer than its limit of 0.001 seconds.",
              object.at("error").get<std::string>());
}

TEST_F(JsonResultsTest, OpenSearchDescriptionNamesBothTemplatesFromTheRequest) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        // The expected start of both templates. In the last case the space, quote and angle
        // brackets of the script name are percent-encoded, and port 81 of the server is added to
        // its name.
        std::string base;
    };
    const Case cases[] = {
        {{{"HTTP_HOST", "search.example:8080"}, {"SCRIPT_NAME", "/cgi-bin/vornik.exe"}},
         "http://search.example:8080/cgi-bin/vornik.exe"},
        {{{"HTTP_HOST", "search.example"}, {"HTTPS", "on"}, {"SCRIPT_NAME", "/v/vornik.exe"}},
         "https://search.example/v/vornik.exe"},
        // A Host header that is no host gives way to the server's own name.
        {{{"HTTP_HOST", "evil\"/><x a=\"&amp;"},
          {"SERVER_NAME", "real.example"},
          {"SERVER_PORT", "81"},
          {"SCRIPT_NAME", "/a b\"<c>.exe"}},
         "http://real.example:81/a%20b%22%3Cc%3E.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        CgiRequest request;
        request.query = "mode=opensearch";
        request.environment = c.environment;
        const CgiResponse response = runCgi(request);
        const Answer answer = splitAnswer(response.out);
        EXPECT_EQ(std::vector<std::string>{"Content-Type: application/opensearchdescription+xml"},
                  answer.header);
        // The ampersands are written as &amp; because the address stands in an XML attribute.
        // {searchTerms} stays as it is, for the search client to fill in.
        const std::string search = c.base + "?mode=search&amp;find={searchTerms}&amp;start=0&amp;end=10";
        // The whole document is compared, line ends included. Neighbouring literals are joined, so
        // the namespace is one unbroken string, and the JSON template is the HTML one with the
        // format field added.
        EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<OpenSearchDescription xmlns=\"http://a9.com/-/" "sp" "ec/opensearch/1.1/\">\n"
                  "<ShortName>Vornik</ShortName>\n"
                  "<Description>Search the pages Vornik has indexed</Description>\n"
                  "<InputEncoding>UTF-8</InputEncoding>\n"
                  "<Url type=\"text/html\" method=\"get\" template=\"" + search + "\"/>\n"
                  "<Url type=\"application/json\" method=\"get\" template=\"" + search +
                      "&amp;format=json\"/>\n"
                  "</OpenSearchDescription>\n",
                  answer.body);
    }
}
