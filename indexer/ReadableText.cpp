/*
 * Turns the bytes of an HTML page into plain text in one loop. At a "<" the loop skips a whole
 * comment, tag, or script or style element; at a "&" it tries to decode an entity; other bytes go
 * to a lambda that merges blanks. The skipping and the lambda share one flag for a pending blank,
 * which becomes a space only when another visible byte arrives, so leading and repeated blanks
 * write nothing.
 */
#include "indexer/ReadableText.h"

#include <cstdint>

namespace {

struct NamedEntity {
    const char* name;
    unsigned char byte;
};

// Names are compared with case, so "&AMP;" is not decoded.
const NamedEntity kNamedEntities[] = {
    {"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},    {"apos", '\''},
    {"nbsp", 0xA0},   {"copy", 0xA9},   {"reg", 0xAE},    {"eacute", 0xE9}, {"egrave", 0xE8},
    {"aacute", 0xE1}, {"agrave", 0xE0}, {"uuml", 0xFC},   {"ouml", 0xF6},   {"auml", 0xE4},
    {"szlig", 0xDF},  {"ccedil", 0xE7}, {"ntilde", 0xF1}, {"laquo", 0xAB},  {"raquo", 0xBB},
};

// Elements inside a line of text: their tags join what is on either side, where any other tag
// parts it as a line break would.
const char* const kInlineElements[] = {"a",    "abbr", "b",   "big",    "cite", "code", "em",
                                       "font", "i",    "kbd", "mark",   "q",    "s",    "small",
                                       "span", "strike", "strong", "sub", "sup", "tt", "u", "var"};

// Whether the tag at page[at] ("<" first) opens or closes an inline element.
bool isInlineTag(const std::string& page, size_t at) {
    size_t begin = at + 1;
    if (begin < page.size() && page[begin] == '/') ++begin;
    size_t end = begin;
    // Eight letters cover the longest listed names, "strike" and "strong" with 6; listing an
    // element of more than eight needs a higher bound.
    while (end < page.size() && end - begin < 8 &&
           ((page[end] >= 'a' && page[end] <= 'z') || (page[end] >= 'A' && page[end] <= 'Z'))) {
        ++end;
    }
    if (end == begin || end >= page.size()) return false;
    const char after = page[end];
    // The name must end here: "<b>" passes, while "<h1>" stops at the digit and is no inline tag.
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' &&
        after != '/') {
        return false;
    }
    std::string name;
    for (size_t i = begin; i < end; ++i) name += page[i] >= 'A' && page[i] <= 'Z' ? page[i] + 32 : page[i];
    for (const char* element : kInlineElements) {
        if (name == element) return true;
    }
    return false;
}

// Longest entity read between "&" and ";".
const size_t kMaxEntityLength = 10;

// lower must be in lower case, since only the letters of text are folded.
bool startsWithNoCase(const std::string& text, size_t at, const char* lower) {
    for (size_t i = 0; lower[i] != '\0'; ++i) {
        if (at + i >= text.size()) return false;
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != lower[i]) return false;
    }
    return true;
}

// The byte an entity between "&" and ";" stands for; false when it is none we know.
bool entityByte(const std::string& entity, unsigned char& byte) {
    // "#233" goes through 2 and 23 to 233, the byte 0xE9; "#x41" goes through 4 to 65, an "A";
    // "#8217" is above 255 and gives "?".
    if (entity.size() >= 2 && entity[0] == '#') {
        const bool hex = entity[1] == 'x' || entity[1] == 'X';
        uint32_t value = 0;
        const size_t first = hex ? 2 : 1;
        if (first >= entity.size()) return false;
        for (size_t i = first; i < entity.size(); ++i) {
            const char c = entity[i];
            uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            value = value * (hex ? 16 : 10) + digit;
            // Checked after each digit, so the next multiplication starts from at most 0x10FFFF
            // and cannot overflow 32 bits, however many digits follow.
            if (value > 0x10FFFF) return false;
        }
        // Stored text is latin1: a character beyond it is shown as unknown.
        byte = value < 256 ? static_cast<unsigned char>(value) : '?';
        return true;
    }
    for (const NamedEntity& named : kNamedEntities) {
        if (entity == named.name) {
            byte = named.byte;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string readableText(const std::string& page) {
    std::string text;
    bool blank = false;
    auto add = [&text, &blank](unsigned char c) {
        // A blank is only noted here, and not even that while text is empty: "a", a line feed, a
        // tab and "b" give "a b".
        if (c <= ' ' || c == 0x7F || c == 0xA0) {
            blank = !text.empty();
            return;
        }
        if (blank) text += ' ';
        blank = false;
        text += static_cast<char>(c);
    };
    size_t i = 0;
    while (i < page.size() && text.size() < kMaxReadableBytes) {
        const char c = page[i];
        if (c == '<') {
            size_t end = std::string::npos;
            if (page.compare(i, 4, "<!--") == 0) {
                end = page.find("-->", i + 4);
                end = end == std::string::npos ? page.size() : end + 3;
            } else {
                const char* closing = nullptr;
                if (startsWithNoCase(page, i, "<script")) closing = "</script";
                if (startsWithNoCase(page, i, "<style")) closing = "</style";
                const size_t tagEnd = page.find('>', i);
                end = tagEnd == std::string::npos ? page.size() : tagEnd + 1;
                if (closing != nullptr) {
                    // Up to the closing tag, found without regard to case.
                    size_t at = end;
                    // A "<" within a script, as in "a < b", does not end it: the search moves from
                    // one "<" to the next until the closing name matches. If none does, the rest
                    // of the page is skipped.
                    while (at < page.size() && !startsWithNoCase(page, at, closing)) {
                        at = page.find('<', at + 1);
                        if (at == std::string::npos) at = page.size();
                    }
                    const size_t closeEnd = page.find('>', at);
                    end = closeEnd == std::string::npos ? page.size() : closeEnd + 1;
                }
            }
            // "a<b>c" gives "ac" and "a<br>c" gives "a c". A comment has no element name, so it
            // parts words too.
            if (!text.empty() && !isInlineTag(page, i)) blank = true;
            i = end;
            continue;
        }
        if (c == '&') {
            // Looked for only as far as an entity reaches: a page of "&" stays one pass.
            const std::string ahead = page.substr(i + 1, kMaxEntityLength + 1);
            const size_t length = ahead.find(';');
            unsigned char byte = 0;
            // For "&amp;" length is 3 and 5 bytes are passed, the "&" and ";" included. An unknown
            // entity falls through: its "&" is kept as text and the loop goes on one byte later.
            if (length != std::string::npos && entityByte(ahead.substr(0, length), byte)) {
                // A decoded "<" goes straight into the text and is not read as markup, so the
                // result can contain one.
                add(byte);
                i += length + 2;
                continue;
            }
        }
        add(static_cast<unsigned char>(c));
        ++i;
    }
    // add can write a space and a byte in one call, so the text may end one byte over the limit.
    if (text.size() > kMaxReadableBytes) text.resize(kMaxReadableBytes);
    return text;
}
