/*
 * These tables pin down four functions that turn raw request text into usable values: normalizing
 * and splitting a search phrase, percent encoding, percent decoding and integer reading. Each test
 * walks its rows in a loop and names the failing input through SCOPED_TRACE. The tests share no
 * state. Encoding and decoding are checked against each other as well as against fixed strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "search/SearchText.h"

TEST(NormalizeSearchText, KeepsLettersPercentAndSpacesAndTokensSplitOnSpaces) {
    struct Case {
        std::string text;
        std::string normalized;
        std::vector<std::string> tokens;
    };
    // A plus sign becomes a space while digits, other punctuation, tabs and non-ASCII bytes
    // vanish, so "X++ Rocks!" keeps three spaces in a row and "123 456" shrinks to one space that
    // yields no tokens.
    const Case cases[] = {
        {"Cats", "cats", {"cats"}},
        {"Cat Dog", "cat dog", {"cat", "dog"}},
        {"X++ Rocks!", "x   rocks", {"x", "rocks"}},
        {"cat+dog", "cat dog", {"cat", "dog"}},
        {"2006", "", {}},
        {"123 456", " ", {}},
        {"   ", "   ", {}},
        {"cat ", "cat ", {"cat"}},
        {"  ca%t  ", "  ca%t  ", {"ca%t"}},
        {"\"Big Cat\"", "big cat", {"big", "cat"}},
        {"it's_a-test.", "itsatest", {"itsatest"}},
        {"caf\xe9 \xc3\xa9t\xc3\xa9 Z\t\n", "caf t z", {"caf", "t", "z"}},
        {"A'; DROP TABLE words;--", "a drop table words", {"a", "drop", "table", "words"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(c.normalized, normalizeSearchText(c.text));
        // The tokens come from the expected text, not from the function's own output, so a
        // normalizing error does not also fail this check.
        EXPECT_EQ(c.tokens, searchTokens(c.normalized));
    }
}

TEST(PercentEncode, EncodesAllButUnreservedBytesAndDecodesBack) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // The row with a zero byte passes its length explicitly, since a plain literal would end at
    // that byte.
    const Case cases[] = {
        {"cat", "cat"},
        {"cat dog", "cat%20dog"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"\"big cat\"", "%22big%20cat%22"},
        {"a&b=c+d%e", "a%26b%3Dc%2Bd%25e"},
        {"<'>#?/", "%3C%27%3E%23%3F%2F"},
        {std::string("\x00\xff\x7f", 3), "%00%FF%7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(c.encoded, percentEncode(c.text));
        EXPECT_EQ(c.text, percentDecode(c.encoded));
    }
}

TEST(PercentDecode, DecodesValidSequencesOnlyAndKeepsPlus) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    // Decoding is a single pass: "%2541" gives "%41", not "A". In "%%41" the first percent sign
    // has no two hex digits after it and stays, then "%41" becomes "A".
    const Case cases[] = {
        {"cat%20dog", "cat dog"},
        {"cat+dog", "cat+dog"},
        {"%41%62%2b%2B", "Ab++"},
        {"%", "%"},
        {"%4", "%4"},
        {"ab%", "ab%"},
        {"%zz%g1%1g", "%zz%g1%1g"},
        {"%%41", "%A"},
        {"%2541", "%41"},
        {"100%", "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(c.decoded, percentDecode(c.text));
    }
}

TEST(ReadInteger, ReadsSignedDecimalPrefixOrKeepsTheValue) {
    struct Case {
        std::string text;
        int32_t value;  // starting from 7
    };
    const Case cases[] = {
        {"10", 10},
        {"  \t20&x", 20},
        {"-5", -5},
        {"+3", 3},
        {"42abc", 42},
        {"abc", 7},
        {"", 7},
        {"-", 7},
        {" - 4", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 7},
        {"-2147483649", 7},
        {"99999999999999999999999", 7},
        {"0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        // The start value 7 shows whether the function wrote anything: text without digits or out
        // of 32-bit range must leave it alone, while "0x10" reads as 0 because the decimal prefix
        // stops at "x".
        int32_t value = 7;
        readInteger(c.text, value);
        EXPECT_EQ(c.value, value);
    }
}
