/*
 * Checks how readableText reduces HTML to the words a reader sees, and that its result stops at
 * kMaxReadableBytes for oversized pages.
 */
#include "indexer/ReadableText.h"

#include <gtest/gtest.h>

TEST(ReadableText, KeepsWhatAReaderSees) {
    struct Case {
        std::string page;
        std::string text;
    };
    // Inline tags such as b, span and a join their neighbours, while br, P, Div, comments, scripts
    // and even the unknown tag bold leave one blank. References become single Latin-1 bytes:
    // eacute gives 0xE9, but 8364 does not fit and gives a question mark.
    const Case cases[] = {
        {"", ""},
        {"<html><head><title>T</title></head><body><P>Hello, World!</P></body>", "T Hello, World!"},
        {"a<b>bold</b>c<br>d<P>e<span class=x>f</span><Div>g</bold>h<b", "aboldc d ef g h"},
        {"<i>HERON</i>. <A HREF=\"x\">link</A>, <em/>", "HERON. link,"},
        {"x<script type=\"t\">var a = '<b>';</script>y", "x y"},
        {"x<SCRIPT>if (a < b) {}</ScRiPt >y", "x y"},
        {"x<style>p { color: red }</style>y", "x y"},
        {"x<!-- <b>hidden</b> -->y", "x y"},
        {"Fish &amp; Chips &lt;b&gt; &quot;q&quot; &#39;s&#x41; &eacute;t&eacute;",
         "Fish & Chips <b> \"q\" 'sA \xE9t\xE9"},
        {"&#8364; &unknown; & alone &#;", "? &unknown; & alone &#;"},
        {"  many \t\r\n  blanks\x01here  ", "many blanks here"},
        {"no end <b", "no end"},
        {"<script>never closed", ""},
        {"\xFF\xFE invalid \xC3", "\xFF\xFE invalid \xC3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(c.text, readableText(c.page));
    }
}

TEST(ReadableText, IsBoundedForHugePages) {
    const std::string line(10 << 20, 'a');
    EXPECT_EQ(kMaxReadableBytes, readableText(line).size());
    // No ampersand here begins a complete reference, so they stay as plain text and reach the same
    // limit.
    EXPECT_EQ(kMaxReadableBytes, readableText("<p>" + std::string(10 << 20, '&') + "</p>").size());
}
