/*
 * Pins down the text handling behind link lookups: linkPatterns turns one address into the
 * ";"-terminated forms under which the same page may be stored, escapeLikePattern makes an address
 * literal inside an SQL LIKE, and splitReferers takes a stored ";" list apart again. The tests are
 * plain tables with no shared state.
 */
#include "browse/LinkPatterns.h"

#include <gtest/gtest.h>

TEST(LinkPatterns, IndexAddressesMatchEveryFormOfTheSamePage) {
    struct Case {
        std::string url;
        std::vector<std::string> patterns;
    };
    const Case cases[] = {
        {"http://host/dir/page.html", {"http://host/dir/page.html;"}},
        // A directory page is also reached through its index names.
        {"http://host/dir/",
         {"http://host/dir/;", "http://host/dir/index.html;", "http://host/dir/index.php;"}},
        {"http://host/dir/index.html",
         {"http://host/dir/index.html;", "http://host/dir/;", "http://host/dir/index.php;",
          "http://host/dir;"}},
        {"http://host/index.php?p=2",
         {"http://host/index.php?p=2;", "http://host/;", "http://host/index.php;", "http://host;"}},
        // Only the exact lower-case names count.
        {"http://host/INDEX.HTML", {"http://host/INDEX.HTML;"}},
        {"http://host/index.htm", {"http://host/index.htm;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The vectors are compared element by element, so the order of the patterns counts, with
        // the address itself first.
        EXPECT_EQ(c.patterns, linkPatterns(c.url));
    }
}

TEST(LinkPatterns, LikeWildcardsAndEscapeCharacterAreEscaped) {
    EXPECT_EQ("http://host/my\\_page.html", escapeLikePattern("http://host/my_page.html"));
    EXPECT_EQ("100\\%\\\\x", escapeLikePattern("100%\\x"));
    EXPECT_EQ("plain", escapeLikePattern("plain"));
}

TEST(LinkPatterns, ReferersSplitIntoAddresses) {
    struct Case {
        std::string referers;
        std::vector<std::string> addresses;
    };
    // A ";" ends an address instead of starting a new one: "a;;" gives "a" and one empty address,
    // not two. Empty input still gives one empty address.
    const Case cases[] = {
        {"", {""}},
        {"http://a/x.html;", {"http://a/x.html"}},
        {"http://a/x.html;http://a/y/;", {"http://a/x.html", "http://a/y/"}},
        {"http://a/x.html;http://a/rest", {"http://a/x.html", "http://a/rest"}},
        {"no-separator", {"no-separator"}},
        {"a;;", {"a", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("referers \"" + c.referers + "\"");
        EXPECT_EQ(c.addresses, splitReferers(c.referers));
    }
}
