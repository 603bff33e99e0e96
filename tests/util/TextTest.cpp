/*
 * Table-driven checks of four text helpers: lower-casing, trimming, reading decimal numbers and
 * masking control bytes. Each test runs its rows through one loop, with a trace message that names
 * the failing row.
 */
#include "util/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiLower, TurnsOnlyAToZ) {
    struct Case { std::string text; std::string lower; };
    // The lone \xC9 in the last row is a capital letter in Latin-1, so a conversion that followed
    // such a locale would change it and fail.
    const Case cases[] = {
        {"", ""},
        {"Location", "location"},
        {"HTTP://Example.COM/Path", "http://example.com/path"},
        {"already lower 123", "already lower 123"},
        {"@[`{", "@[`{"},  // the bytes just outside A to Z and a to z
        {"\xC3\x89T\xC9", "\xC3\x89t\xC9"},  // bytes above 0x7F stay as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(c.lower, asciiLower(c.text));
    }
}

TEST(Trimmed, DropsBlanksAtEitherEndOnly) {
    struct Case { std::string text; std::string trimmed; };
    // Text made only of blanks shrinks to nothing, and blanks between other characters are kept,
    // in number and kind.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"key", "key"},
        {"  key = value \r\n", "key = value"},
        {"\tinner  blanks\tstay\t", "inner  blanks\tstay"},
        {"\vvertical tab\f", "\vvertical tab\f"},  // only space, tab, CR and LF are blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(c.trimmed, trimmed(c.text));
    }
}

TEST(ReadDecimal, ReadsPlainDigitsUpToMax) {
    // No row expects 77 as a value that was read, so any write to the output on a failed read
    // shows up.
    const uint64_t kUntouched = 77;
    struct Case {
        std::string text;
        uint64_t max;
        Decimal result;
        uint64_t value;  // kUntouched unless read
    };
    // 18446744073709551616 is one more than a uint64_t can hold and would wrap to 0 if overflow
    // went unnoticed. Length alone does not make a number too large: 28 zeros before a 1 still
    // read as 1.
    const Case cases[] = {
        {"0", 10, Decimal::Read, 0},
        {"10", 10, Decimal::Read, 10},
        {"007", 10, Decimal::Read, 7},
        {"11", 10, Decimal::TooLarge, kUntouched},
        {"9", 5, Decimal::TooLarge, kUntouched},
        {"", 10, Decimal::NotDigits, kUntouched},
        {" 1", 10, Decimal::NotDigits, kUntouched},
        {"1 ", 10, Decimal::NotDigits, kUntouched},
        {"+1", 10, Decimal::NotDigits, kUntouched},
        {"-1", 10, Decimal::NotDigits, kUntouched},
        {"1e3", 10000, Decimal::NotDigits, kUntouched},
        // A stray byte after the value passed max still makes the text no number.
        {"12345x", 10, Decimal::NotDigits, kUntouched},
        {"18446744073709551615", UINT64_MAX, Decimal::Read, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, Decimal::TooLarge, kUntouched},
        {"99999999999999999999999999999", 1u << 20, Decimal::TooLarge, kUntouched},
        {"00000000000000000000000000001", 1, Decimal::Read, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\", max " + std::to_string(c.max));
        // Set anew for each row, so that a value read earlier cannot hide a write or the lack of
        // one.
        uint64_t value = kUntouched;
        EXPECT_EQ(c.result, readDecimal(c.text, c.max, value));
        EXPECT_EQ(c.value, value);
    }
}

}  // namespace

TEST(PrintableText, ReplacesControlBytesOnly) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The explicit length 5 is needed because the text starts with a null byte, which would
    // otherwise end it at once. In the escape sequence only the \x1b is replaced; the printable
    // "[31m" stays.
    const Case cases[] = {
        {"", ""},
        {"plain ~text", "plain ~text"},
        {"a\x1b[31mb", "a?[31mb"},
        {std::string("\0\n\r\t\x7f", 5), "?????"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        // The trace shows the expected text, not the input, which keeps raw control bytes out of
        // the test output.
        SCOPED_TRACE("text \"" + c.shown + "\"");
        EXPECT_EQ(c.shown, printableText(c.text));
    }
}
