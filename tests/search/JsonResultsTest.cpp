/*
 * Checks the JSON form of search results and the program's own absolute URL. Strings and whole
 * results are also run through a real JSON parser, so the output must be valid as well as equal to
 * what is expected.
 */
#include "search/JsonResults.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "search/OpenSearch.h"

TEST(JsonString, EscapesAndTurnsLatin1IntoUtf8) {
    struct Case {
        std::string latin1;
        std::string json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\""},
        {"</b><script>&", "\"\\u003c/b\\u003e\\u003cscript\\u003e\\u0026\""},
        {"caf\xE9 \xFF\x80", "\"caf\xC3\xA9 \xC3\xBF\xC2\x80\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.json, jsonString(c.latin1));
        EXPECT_NO_THROW(nlohmann::json::parse(jsonString(c.latin1)));
    }
}

TEST(JsonResults, ListsRowsCommonWordsAndPagingAndStopsAtAMissingPage) {
    SearchResult result;
    result.text = "cat";
    result.total = 25;
    result.range = {10, 20};
    result.seconds = 0.5;
    ResultRow page;
    page.count = "7";
    page.page = 4;
    page.id = "4";
    page.name = "x";  // too short: the url is the link text
    page.url = "http://host/";
    ResultRow common;
    ResultRow gone;
    gone.page = 9;
    gone.pageFound = false;
    // The default row comes out as a common word; the missing page ends the list, so the second
    // copy of page is not listed and more_results stays empty.
    result.rows = {page, common, gone, page};
    const nlohmann::json object = nlohmann::json::parse(jsonResults(result));
    EXPECT_EQ(nlohmann::json::parse(R"({"search":"cat","phrase":false,"words_capped":false,
        "start":10,"end":20,"total":25,"seconds":0.5,
        "results":[{"id":4,"name":"http://host/","url":"http://host/","count":7},
                   {"common_word":true}],
        "more_results":[]})"),
              object);
    result.rows = {page};
    const nlohmann::json paged = nlohmann::json::parse(jsonResults(result));
    // Must stop the test on failure, since indexing a const array past its end is undefined. 25
    // hits in steps of 10 make three entries.
    ASSERT_EQ(3u, paged["more_results"].size());
    EXPECT_EQ(nlohmann::json::parse(R"({"label":1,"start":10,"end":20,"current":true})"),
              paged["more_results"][1]);
}

TEST(ProgramUrl, TakesSchemeHostAndScriptOnlyWhenTheyAreWhatTheySay) {
    struct Case {
        RequestBase base;
        std::string url;
    };
    // Either of the first two fields can select https. A malformed host, such as one with a
    // non-numeric port, gives way to the server name and port, then to localhost; port 80 is
    // dropped for http, 8080 is kept. An empty script becomes a slash, and unsafe characters in it
    // are percent-encoded.
    const Case cases[] = {
        {{"", "", "example.org", "", "", "/vornik.exe"}, "http://example.org/vornik.exe"},
        {{"on", "", "example.org:8443", "", "", "/s/vornik.exe"},
         "https://example.org:8443/s/vornik.exe"},
        {{"", "https", "[::1]:81", "", "", "/vornik.exe"}, "https://[::1]:81/vornik.exe"},
        {{"", "", "a\"b", "srv.example", "80", "/vornik.exe"}, "http://srv.example/vornik.exe"},
        {{"", "", "a/b", "srv.example", "8080", "/v.exe"}, "http://srv.example:8080/v.exe"},
        {{"", "", "h:port", "", "", "/v.exe"}, "http://localhost/v.exe"},
        {{"", "", "", "", "", ""}, "http://localhost/"},
        {{"", "", "h", "", "", "/a b<\"&>"}, "http://h/a%20b%3C%22%26%3E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.url, programUrl(c.base));
    }
}
