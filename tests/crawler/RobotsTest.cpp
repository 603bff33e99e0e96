/*
 * Checks how RobotsRules reads robots.txt text for one agent and answers whether a path may be
 * fetched. The constructor takes the text and the agent name; allows() then applies the chosen
 * groups, and sitemaps() returns the addresses collected from the same text. The tests cover
 * matching within the agent's own groups, the fallback to the "*" group, and sitemap lines, along
 * with the default-constructed and disallowingAll() objects.
 */
#include "crawler/Robots.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Three groups: one for "*", one shared by two agents, and a later one that names vornik again.
// The last lines end in CRLF and use lower case, so line endings, letter case and trailing
// comments must not change the result.
const char kMixed[] =
    "# comments and blank lines are passed over\n"
    "\n"
    "User-agent: *\n"
    "Disallow: /\n"
    "\n"
    "User-agent: OtherBot\n"
    "User-Agent: Vornik/2.0   # a version after the token\n"
    "Disallow: /private/\n"
    "Allow: /private/open\n"
    "Disallow: /*.pdf$\n"
    "Disallow: /tmp\n"
    "Allow: /tmp\n"
    "Disallow: /search*results\n"
    "Sitemap: https://example.com/sitemap.xml\n"
    "\r\n"
    "user-agent: vornik\r\n"
    "disallow: /later/   # a second group for the same agent adds to the first\r\n";

}  // namespace

TEST(RobotsRules, LongestMatchDecidesWithinTheGroupsOfTheAgent) {
    const RobotsRules rules(kMixed, "vornik");
    struct Case {
        std::string path;
        bool allowed;
    };
    // The longest matching pattern decides, not the first: for "/private/open.html" the 13
    // characters of "/private/open" beat the 9 of "/private/". Patterns match as prefixes unless
    // they end in "$", so "/tmp" also covers "/tmp/file".
    const Case cases[] = {
        {"/", true},                      // the "*" group is not ours
        {"/index.html", true},
        {"/private/", false},
        {"/private/x.html", false},
        {"/private/open.html", true},     // the longer allow wins
        {"/private/opened", true},
        {"/doc.pdf", false},
        {"/doc.pdf?x=1", true},           // "$" anchors the end
        {"/a/b/doc.pdf", false},
        {"/tmp/file", true},              // equal length: allow wins
        {"/search/x/results/1", false},   // "*" spans anything
        {"/searchresults", false},
        {"/search/x", true},
        {"/later/page.html", false},
        {"/robots.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.allowed, rules.allows(c.path));
    }
}

TEST(RobotsRules, OtherAgentsFallBackToTheStarGroupAndEmptyRulesAllow) {
    struct Case {
        std::string what;
        std::string text;
        std::string path;
        bool allowed;
        // Cases that leave this out ask as vornik; the two that set it reuse kMixed to reach its
        // other groups.
        std::string agent = "vornik";
    };
    // The many-stars path has no "b", so the pattern cannot match, yet a matcher that retried
    // every split among the stars would take far too long on 5000 letters.
    const Case cases[] = {
        {"star group for another agent", kMixed, "/index.html", false, "htdig"},
        {"the other agent of a shared group", kMixed, "/private/x", false, "OTHERBOT"},
        {"no groups", "", "/x", true},
        {"rules before any user-agent", "Disallow: /\n", "/x", true},
        {"empty disallow", "User-agent: *\nDisallow:\n", "/x", true},
        {"no star group", "User-agent: someone\nDisallow: /\n", "/x", true},
        {"name only as a prefix", "User-agent: vorn\nDisallow: /\n", "/x", true},
        {"grouped agents share rules",
         "User-agent: a\nUser-agent: *\nDisallow: /x\nUser-agent: b\nDisallow: /\n", "/y", true},
        {"no colon", "User-agent *\nDisallow /\n", "/x", true},
        {"many stars", "User-agent: *\nDisallow: /*a*a*a*a*a*a*a*a*b$\n",
         "/" + std::string(5000, 'a'), true},
        {"stars then text", "User-agent: *\nDisallow: /**x\n", "/abcx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.allowed, RobotsRules(c.text, c.agent).allows(c.path));
    }
    EXPECT_TRUE(RobotsRules().allows("/anything"));
    EXPECT_FALSE(RobotsRules::disallowingAll().allows("/"));
    EXPECT_FALSE(RobotsRules::disallowingAll().allows("/a.html"));
    // Even the object that refuses everything else lets robots.txt itself through.
    EXPECT_TRUE(RobotsRules::disallowingAll().allows("/robots.txt"));
}

TEST(RobotsRules, SitemapLinesAreKeptWhateverGroupTheyStandIn) {
    // The bare "SITEMAP:" line adds no entry, and the kept values retain their letter case and the
    // order of the text.
    const std::string text =
        "Sitemap: http://h/first.xml\n"
        "User-agent: *\n"
        "Disallow: /private/\n"
        "sitemap:   http://h/Second.xml.gz   # a comment\n"
        "User-agent: vornik\n"
        "Disallow: /ours/\n"
        "SITEMAP:\n"
        "Sitemap: https://other/third.xml\n";
    const RobotsRules rules(text, "vornik");
    EXPECT_EQ((std::vector<std::string>{"http://h/first.xml", "http://h/Second.xml.gz",
                                        "https://other/third.xml"}),
              rules.sitemaps());
    // The groups read as before: ours alone counts.
    EXPECT_FALSE(rules.allows("/ours/x"));
    EXPECT_TRUE(rules.allows("/private/x"));
    EXPECT_TRUE(RobotsRules().sitemaps().empty());
    EXPECT_TRUE(RobotsRules::disallowingAll().sitemaps().empty());
}
