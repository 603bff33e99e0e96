/*
 * Checks what scanPage makes of a page: its name, its text, its word counts and its links. Tables
 * of cases go through check, which scans each page once and compares all four results, with the
 * word tables first flattened into vectors so that the order of entries is compared too. A last
 * test scans a generated page with thousands of entries and looks only at the sizes and at the
 * first and last link.
 */
#include "indexer/PageScanner.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Counts = std::vector<std::pair<std::string, int32_t>>;
using Links = std::vector<std::string>;

// Keeps the table's own order, so a case must list its words in the order in which they first
// occur on the page, and a word held twice would show as an extra entry.
Counts countsOf(const WordTable& table) {
    Counts result;
    for (size_t i = 0; i < table.size(); ++i) result.emplace_back(table.entry(i).word, table.entry(i).count);
    return result;
}

// Drops the counts: a link repeated on the page is expected once, at its first place, and how
// often it occurred is not compared.
Links linksOf(const WordTable& table) {
    Links result;
    for (size_t i = 0; i < table.size(); ++i) result.push_back(table.entry(i).word);
    return result;
}

struct Case {
    const char* what;
    std::string address;
    std::string page;
    std::string name;
    std::string text;
    Counts words;
    Links links;
};

// A null common means that no word is left out of the counts. The trace names the case in a
// failure, since cases from a whole table share these lines.
void check(const Case& c, const WordTable* common) {
    SCOPED_TRACE(c.what);
    const ScannedPage scanned = scanPage(c.address, c.page, common);
    EXPECT_EQ(c.name, scanned.name);
    EXPECT_EQ(c.text, scanned.text);
    EXPECT_EQ(c.words, countsOf(scanned.words));
    EXPECT_EQ(c.links, linksOf(scanned.links));
}

}  // namespace

// Markup and white space end a word, while digits, punctuation, capitals and bytes above 0x7f are
// dropped without ending it: "hi<br>there" gives two words, but "abc123def" gives the single word
// "abcdef". Capitals are dropped because the scanner expects text that is already lower-cased, so
// "ABCd" leaves "d". An empty title still counts as a title and gives an empty name, not the
// address.
TEST(PageScanner, WordsTitleAndText) {
    // clang-format off
    const Case cases[] = {
        {"plain words", "host/", "hello world", "host/", " hello world",
         {{"g", 1}, {"hello", 1}, {"world", 1}}, {}},
        {"repeats", "host/", "a cat and a cat", "host/", " a cat and a cat",
         {{"g", 1}, {"a", 2}, {"cat", 2}, {"and", 1}}, {}},
        {"empty page", "host/p.html", "", "host/p.html", "", {{"g", 1}}, {}},
        {"entities", "host/", "fish &amp; chips x&nbsp;y", "host/", " fish chips x y",
         {{"g", 1}, {"fish", 1}, {"chips", 1}, {"x", 1}, {"y", 1}}, {}},
        {"style", "host/", "<style>p{color:red} body</style>text", "host/", " text",
         {{"g", 1}, {"text", 1}}, {}},
        {"title", "host/", "<title>my page</title>", "my page", " my page",
         {{"g", 1}, {"my", 1}, {"page", 1}}, {}},
        {"empty title", "host/", "<title></title>", "", "", {{"g", 1}}, {}},
        {"title with attributes", "host/", "<title lang=en>hi</title>", "lang=en>hi", " hi",
         {{"g", 1}, {"hi", 1}}, {}},
        {"title never closed", "host/", "<title>ab", "ab", " ab", {{"g", 1}, {"ab", 1}}, {}},
        {"other characters skipped", "host/", "abc123def end.next don't", "host/",
         " abcdef endnext dont", {{"g", 1}, {"abcdef", 1}, {"endnext", 1}, {"dont", 1}}, {}},
        {"white space ends words", "host/", "brown\nfox\tjumps\r\nover\n", "host/",
         " brown fox jumps over",
         {{"g", 1}, {"brown", 1}, {"fox", 1}, {"jumps", 1}, {"over", 1}}, {}},
        {"markup is not counted", "host/", "<p class=\"intro\">hi<br>there</p>", "host/",
         " hi there", {{"g", 1}, {"hi", 1}, {"there", 1}}, {}},
        {"address with scheme", "http://host/a.html", "x", "host/a.html", " x",
         {{"g", 1}, {"x", 1}}, {}},
        {"bytes above 0x7f and capitals are skipped", "host/", "caf\xC3\xA9 ABCd", "host/",
         " caf d", {{"g", 1}, {"caf", 1}, {"d", 1}}, {}},
    };
    // clang-format on
    for (const Case& c : cases) check(c, nullptr);
}

TEST(PageScanner, LinksResolvedAgainstThePageAddress) {
    // clang-format off
    const Case cases[] = {
        {"relative, rooted, absolute, skipped and repeated links", "host/dir/p.html",
         "<a href=\"/x.html\">x</a><a href=\"y.html\">y</a><a href=\"http://other/z\">z</a>"
         "<a href=\"#top\">t</a><a href=\"mailto:someone\">m</a>"
         "<a href=\"y.html\">y</a><a href=\"y.html\">y</a>",
         "host/dir/p.html", " x y z t m y y",
         {{"g", 1}, {"x", 1}, {"y", 3}, {"z", 1}, {"t", 1}, {"m", 1}},
         {"http://host/x.html", "http://host/dir/y.html", "http://other/z"}},
        {"address without a slash", "host", "<a href=\"y.html\">", "host", "", {{"g", 1}},
         {"http://host/y.html"}},
        {"rooted link on a deep page", "host/a/b/c.html", "<a href=\"/top/\">", "host/a/b/c.html",
         "", {{"g", 1}}, {"http://host/top/"}},
        {"angle brackets in the address", "host/", "<a href=\"a<b.html\">", "host/", "",
         {{"g", 1}}, {"http://host/a.b.html"}},
        {"other attribute first is no link", "host/", "<a name=\"n\" href=\"y.html\">", "host/",
         "", {{"g", 1}}, {}},
        {"dot components stay, https links are absolute", "host/d/",
         "<a href=\"../up.html\"><a href=\"https://s/\"><a href=\"ftp://f/\">"
         "<a href=\"/go?to=https://s/\">", "host/d/", "", {{"g", 1}},
         {"http://host/d/../up.html", "https://s/", "http://host/d/ftp://f/",
          "http://host/go?to=https://s/"}},
        {"an https page keeps its scheme for itself and its relative links", "https://host/d/p.html",
         "<a href=\"/x.html\"><a href=\"y.html\"><a href=\"http://other/z\">", "https://host/d/p.html",
         "", {{"g", 1}}, {"https://host/x.html", "https://host/d/y.html", "http://other/z"}},
        {"an http address given with its scheme", "http://host/d/p.html", "<a href=\"y.html\">",
         "host/d/p.html", "", {{"g", 1}}, {"http://host/d/y.html"}},
        {"an https address without a slash", "https://host", "<a href=\"y.html\">", "https://host",
         "", {{"g", 1}}, {"https://host/y.html"}},
    };
    // clang-format on
    for (const Case& c : cases) check(c, nullptr);
}

TEST(PageScanner, CommonWordsStayInTextButAreNotCounted) {
    WordTable common;
    // Common words are matched whole: "then" is counted although it begins with "the".
    for (const char* word : {"the", "a"}) common.add(word);
    check({"common words", "host/", "the cat then a cat", "host/", " the cat then a cat",
           {{"g", 1}, {"cat", 2}, {"then", 1}}, {}},
          &common);

    // Added only after the first check, which still expects "g" in the counts. With "g" common as
    // well, the table of words ends up empty while the text keeps both words.
    common.add("g");
    check({"g common, no other word", "host/", "the a", "host/", " the a", {}, {}}, &common);
}

TEST(PageScanner, ThousandsOfWordsAndLinksOnOnePage) {
    std::string page;
    // The three letters after "w" are the base-26 digits of n, lowest first, so all 12000 words
    // differ: n = 11999 gives 13, 19 and 17, hence "wntr". The last digit stays within a-z as long
    // as n is below 17576.
    for (int n = 0; n < 12000; ++n) {
        const std::string word = "w" + std::string(1, 'a' + n % 26) + std::string(1, 'a' + n / 26 % 26) +
                                 std::string(1, 'a' + n / 676);
        page += "<a href=\"p" + std::to_string(n) + ".html\">" + word + "</a>\n";
    }
    const ScannedPage scanned = scanPage("host/index.html", page, nullptr);
    // The 12000 words of the page and "g".
    EXPECT_EQ(12001u, scanned.words.size());
    // Stops the test here on a wrong size, because entry(11999) below needs that many links.
    ASSERT_EQ(12000u, scanned.links.size());
    EXPECT_EQ("http://host/p0.html", scanned.links.entry(0).word);
    EXPECT_EQ("http://host/p11999.html", scanned.links.entry(11999).word);
}
