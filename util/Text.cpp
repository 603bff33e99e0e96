/*
 * Byte-wise ASCII helpers that ignore the locale and keep no state between calls.
 */
#include "util/Text.h"

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Without this return, substr would get npos as its start and throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

Decimal readDecimal(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty()) return Decimal::NotDigits;
    uint64_t number = 0;
    bool tooLarge = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return Decimal::NotDigits;
        // With max 255 and number 25, digit 5 fits (250 / 10 = 25) but 6 does not (249 / 10 = 24).
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checked before it is computed, so that no number of digits can wrap around.
        if (tooLarge || digit > max || number > (max - digit) / 10) {
            // Scanning goes on, since a later non-digit must still give NotDigits.
            tooLarge = true;
        } else {
            number = number * 10 + digit;
        }
    }
    if (tooLarge) return Decimal::TooLarge;
    value = number;
    return Decimal::Read;
}

std::string printableText(std::string text) {
    for (char& c : text) {
        // Where char is signed, bytes from 0x80 up are negative; c >= 0 leaves them, and so UTF-8,
        // unchanged.
        if ((c >= 0 && c < ' ') || c == 0x7F) c = '?';
    }
    return text;
}
