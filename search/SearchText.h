#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The search text reduced to what the statements use: 'A'-'Z' lower-cased, "+" turned into a
// space, lower-case letters, "%" and spaces kept, every other byte dropped. Nothing is trimmed.
std::string normalizeSearchText(const std::string& text);

// The words of a normalized text, in order: maximal runs of bytes that are neither a space nor
// a "+". Empty when the text holds only spaces.
std::vector<std::string> searchTokens(const std::string& normalized);

// Every byte outside A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex), so the text can stand
// in a query string and in an HTML attribute as it is.
std::string percentEncode(const std::string& text);

// Decodes every "%" followed by two hex digits; other bytes, "+" and cut-short or invalid "%"
// sequences stay as they are.
std::string percentDecode(const std::string& text);

// Reads an optionally signed decimal integer after leading white space, as far as it goes.
// Leaves value unchanged when no integer can be read or it does not fit 32 bits.
void readInteger(const std::string& text, int32_t& value);
