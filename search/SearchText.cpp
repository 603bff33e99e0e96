/*
 * Converts search text between its link, statement and word forms, and reads the numbers of a
 * requested range. A link's pieces go through percentDecode, and the range then through
 * readInteger; the text is normalized before searchTokens splits it, since splitting neither
 * lower-cases nor drops anything. percentEncode is the way back into a link. The functions share
 * no state.
 */
#include "search/SearchText.h"

#include <limits>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// White space as the C library's isspace sees it in the default locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string normalizeSearchText(const std::string& text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (char c : text) {
        // Dropped bytes leave no gap, so "Don't" becomes the single word "dont", while "C++ 11"
        // becomes "c" and three spaces.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '+') {
            normalized += ' ';
        } else if ((c >= 'a' && c <= 'z') || c == '%' || c == ' ') {
            normalized += c;
        }
    }
    return normalized;
}

std::vector<std::string> searchTokens(const std::string& normalized) {
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : normalized) {
        if (c == ' ' || c == '+') {
            // The test keeps leading and doubled separators from yielding empty words.
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

std::string percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            // Where char is signed, a byte above 0x7F is negative and would index before kHex; as
            // unsigned, 0xE9 gives "%E9".
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string percentDecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skipping both digits means decoded output is not decoded again: "%2541" gives "%41",
            // not "A".
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

void readInteger(const std::string& text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Only one sign is taken, so "+-5" stops here with value untouched.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return;
    // Accumulated as a magnitude with one more than the largest int32 allowed, for the minimum.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checking after each digit keeps magnitude far from int64 overflow, however long the
        // input: 2147483648 returns here, -2147483648 passes.
        if (magnitude > limit) return;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
}
