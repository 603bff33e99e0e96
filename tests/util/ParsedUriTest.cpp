/*
 * Checks URI parsing, resolving and writing back with a table of base and reference pairs, and
 * checks that the parts of a parsed URI stay readable after the caller's string has been
 * overwritten.
 */
#include "util/ParsedUri.h"

#include <gtest/gtest.h>

namespace {

TEST(ParsedUri, ParsesWritesAndResolvesReferences) {
    struct Case {
        std::string base;
        std::string reference;
        std::string resolved;  // "" when either does not parse
    };
    // "../up.html" drops b.html and then climbs from /a/ to the root, while "//other.org/x" takes
    // only the scheme from its base.
    const Case cases[] = {
        {"http://example.com/a/b.html", "c.html", "http://example.com/a/c.html"},
        {"http://example.com/a/b.html", "../up.html", "http://example.com/up.html"},
        {"http://example.com/a/b.html", "//other.org/x", "http://other.org/x"},
        {"https://example.com/a/", "/root?q=1#top", "https://example.com/root?q=1#top"},
        {"http://example.com/a/b.html", "http://elsewhere/", "http://elsewhere/"},
        {"http://example.com/", "a b", ""},   // a blank is no URI character
        {"not a base", "x.html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.reference);
        const ParsedUri base(c.base);
        const ParsedUri reference(c.reference);
        // This is built even when a side did not parse: the result is then unparsed and its text
        // empty, which is what the rows with "" expect.
        const ParsedUri resolved(reference, base);
        EXPECT_EQ(!c.resolved.empty(), resolved.parsed());
        EXPECT_EQ(c.resolved, resolved.text());
        // A parsed reference is written back as it came.
        if (reference.parsed()) {
            EXPECT_EQ(c.reference, reference.text());
        }
    }
}

TEST(ParsedUri, PartsAreReadFromItsOwnCopyOfTheText) {
    std::string text = "HTTPS://Example.COM:8443/p";
    const ParsedUri uri(text);
    // The new text has the same length, so it overwrites the old characters, and a part still
    // pointing at them would read as x's.
    text.assign(text.size(), 'x');  // the caller's string may change or go
    ASSERT_TRUE(uri.parsed());
    // Capitals survive, since parsing does not normalise scheme or host.
    EXPECT_EQ("HTTPS", rangeText(uri.uri().scheme));
    EXPECT_EQ("Example.COM", rangeText(uri.uri().hostText));
    EXPECT_EQ("8443", rangeText(uri.uri().portText));
    EXPECT_EQ("", rangeText(uri.uri().fragment));
}

}  // namespace
