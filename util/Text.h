#pragma once

#include <cstdint>
#include <string>

// Small text helpers every folder shares; they depend on nothing of ours, so db/ may use them.

// text with A to Z turned into a to z; every other byte as it was.
std::string asciiLower(std::string text);

// text without the blanks (space, tab, carriage return, line feed) at either end; "" when it
// holds nothing else.
std::string trimmed(const std::string& text);

// How readDecimal took a text.
enum class Decimal {
    Read,       // one or more digits 0 to 9 and nothing else, at most max
    NotDigits,  // empty, or a byte other than a digit anywhere
    TooLarge,   // digits only, more than max
};

// Reads text as a plain decimal number of at most max, without overflow however many digits
// come. value is set only when Decimal::Read comes back.
Decimal readDecimal(const std::string& text, uint64_t max, uint64_t& value);

// text with each byte below 0x20 and 0x7F replaced by "?": safe to write to a terminal.
std::string printableText(std::string text);
