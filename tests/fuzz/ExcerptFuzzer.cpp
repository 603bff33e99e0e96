// Feeds arbitrary page bytes and search texts to the readable-text reader, the excerpt maker
// and the JSON string writer. The first byte says whether the search is a phrase; the bytes up
// to the first line feed are the search text, the rest the page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "indexer/ReadableText.h"
#include "search/Excerpts.h"
#include "search/JsonResults.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Whether html is escaped text with <b> and </b> marks only, the marks paired in order.
bool onlyMarksAreMarkup(const std::string& html) {
    bool open = false;
    for (size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            if (html.compare(i, 3, "<b>") == 0 && !open) {
                open = true;
                i += 2;
            } else if (html.compare(i, 4, "</b>") == 0 && open) {
                open = false;
                i += 3;
            } else {
                return false;
            }
        } else if (c == '>' || c == '"' || c == '\'') {
            return false;
        }
    }
    return !open;
}

// Whether json is one string literal of valid UTF-8 with no raw control byte, quote or "<".
bool isJsonString(const std::string& json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == '&') return false;
        if (c == '\\') {
            ++i;  // the escaped byte
            continue;
        }
        if (c >= 0x80) {
            // Two bytes of UTF-8 for each latin1 byte: a lead byte C2 or C3, then 80-BF.
            if ((c != 0xC2 && c != 0xC3) || i + 2 >= json.size()) return false;
            const unsigned char next = static_cast<unsigned char>(json[++i]);
            if (next < 0x80 || next > 0xBF) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool phrase = data[0] & 1;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = rest.find('\n');
    const std::string search = cut == std::string::npos ? rest : rest.substr(0, cut);
    const std::string page = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    const std::string text = readableText(page);
    fuzzCheck(text.size() <= kMaxReadableBytes, "the readable text is bounded");
    fuzzCheck(text.empty() || (text.front() != ' ' && text.back() != ' '), "the text is trimmed");
    fuzzCheck(text.find("  ") == std::string::npos, "blanks come one at a time");

    for (const std::string& source : {text, page}) {
        const std::optional<std::string> html = excerptHtml(source, search, phrase);
        if (!html) continue;
        fuzzCheck(onlyMarksAreMarkup(*html), "an excerpt is escaped text and <b> marks");
        fuzzCheck(html->find("<b>") != std::string::npos, "an excerpt marks what it was made for");
        // Escaping makes a byte at most six ("&quot;"); a mark adds seven, the dots six.
        fuzzCheck(html->size() <= 13 * kMaxExcerptLength + 6, "an excerpt is bounded");
        fuzzCheck(isJsonString(jsonString(*html)), "an excerpt goes into JSON whole");
    }
    fuzzCheck(isJsonString(jsonString(page)), "any bytes make a valid JSON string");
    return 0;
}
