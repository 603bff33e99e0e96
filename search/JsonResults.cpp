/*
 * Builds the JSON answers of a search as strings and leaves writing them out to the caller.
 * jsonResults puts the search's own fields first, then the rows up to the first one whose page is
 * gone, then the paging links, which it takes from the same pagingLinks the HTML page uses. Text
 * goes through jsonString, which escapes it and turns latin1 into UTF-8; digit columns go through
 * jsonNumber, which falls back to jsonString.
 */
#include "search/JsonResults.h"

#include <sstream>
#include <vector>

#include "search/ResultsPage.h"

namespace {

// A column of digits (an id or a count) as a JSON number; other text as a string.
std::string jsonNumber(const std::string& digits) {
    // Fifteen digits fit both stoll and the 53 exact bits of a double, so neither this conversion
    // nor a JavaScript reader changes the value.
    if (digits.empty() || digits.size() > 15 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return jsonString(digits);
    }
    // Converting there and back drops leading zeros, which JSON forbids: "007" becomes 7.
    return std::to_string(std::stoll(digits));
}

}  // namespace

std::string jsonString(const std::string& latin1) {
    static const char kHex[] = "0123456789abcdef";
    std::string json = "\"";
    json.reserve(latin1.size() + 2);
    for (const char byte : latin1) {
        // A plain char may be signed; unsigned keeps bytes from 0x80 up positive for the
        // comparisons and shifts below.
        const unsigned char c = static_cast<unsigned char>(byte);
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    json += "\\u00";
                    json += kHex[c >> 4];
                    json += kHex[c & 0xF];
                } else if (c >= 0x80) {
                    // Latin1 is the first 256 code points: two bytes of UTF-8 each.
                    json += static_cast<char>(0xC0 | (c >> 6));
                    // For example 0xE9 gives 0xC3, then 0xA9.
                    json += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    json += byte;
                }
        }
    }
    return json + "\"";
}

std::string jsonResults(const SearchResult& result) {
    std::ostringstream json;
    json << "{\"search\":" << jsonString(result.text)
         << ",\"phrase\":" << (result.phrase ? "true" : "false")
         << ",\"words_capped\":" << (result.wordsCapped ? "true" : "false")
         << ",\"start\":" << result.range.start << ",\"end\":" << result.range.end
         << ",\"total\":" << result.total << ",\"seconds\":" << result.seconds << ",\"results\":[";
    bool ended = false;
    const char* separator = "";
    for (const ResultRow& row : result.rows) {
        // Page 0 marks a common word, which has no page to find and so must not end the list.
        if (!result.phrase && row.page != 0 && !row.pageFound) {
            ended = true;
            break;
        }
        json << separator;
        separator = ",";
        if (!result.phrase && row.page == 0) {
            json << "{\"common_word\":true}";
            continue;
        }
        // The link text of the HTML page: a name too short to click on gives way to the url.
        const std::string& name = row.name.size() < 2 ? row.url : row.name;
        json << "{\"id\":" << jsonNumber(row.id) << ",\"name\":" << jsonString(name)
             << ",\"url\":" << jsonString(row.url);
        if (!result.phrase) json << ",\"count\":" << jsonNumber(row.count);
        // The excerpt is already HTML, so it is escaped for JSON only.
        if (row.excerptHtml) json << ",\"excerpt_html\":" << jsonString(*row.excerptHtml);
        json << "}";
    }
    json << "],\"more_results\":[";
    separator = "";
    if (!ended && result.total > 0) {
        for (const PagingLink& link : pagingLinks(result)) {
            json << separator << "{\"label\":" << link.label << ",\"start\":" << link.start
                 << ",\"end\":" << link.end << ",\"current\":" << (link.current ? "true" : "false")
                 << "}";
            separator = ",";
        }
    }
    json << "]}";
    return json.str();
}

std::string jsonError(const std::string& message) {
    return "{\"error\":" + jsonString(message) + "}";
}
