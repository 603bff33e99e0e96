// Feeds arbitrary text to the search text functions and the paging reader. The input is read
// three ways: as search text, as the rest of a "mode=search" query, and (its first bytes taken
// as numbers) as the range of a paging link whose text is the remainder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/ResultsPage.h"
#include "search/SearchRequest.h"
#include "search/SearchText.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Sends std::cout to a string for one scope, so the page writers can run without a request.
class CoutDiscard {
public:
    CoutDiscard() : saved(std::cout.rdbuf(sink.rdbuf())) {}
    ~CoutDiscard() { std::cout.rdbuf(saved); }
    CoutDiscard(const CoutDiscard&) = delete;
    CoutDiscard& operator=(const CoutDiscard&) = delete;

private:
    std::ostringstream sink;
    std::streambuf* saved;
};

void checkTextFunctions(const std::string& text) {
    const std::string normalized = normalizeSearchText(text);
    fuzzCheck(normalized.size() <= text.size(), "normalizing never adds bytes");
    for (char c : normalized) {
        fuzzCheck((c >= 'a' && c <= 'z') || c == '%' || c == ' ', "normalized text is a-z % space");
    }
    std::string joined;
    for (const std::string& token : searchTokens(normalized)) {
        fuzzCheck(!token.empty(), "no empty token");
        fuzzCheck(token.find_first_of(" +") == std::string::npos, "tokens hold no separator");
        joined += token;
    }
    std::string withoutSpaces;
    for (char c : normalized) {
        if (c != ' ') withoutSpaces += c;
    }
    fuzzCheck(joined == withoutSpaces, "the tokens are the text without its spaces");

    const std::string encoded = percentEncode(text);
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            fuzzCheck(
                i + 2 < encoded.size() && isHexDigit(encoded[i + 1]) && isHexDigit(encoded[i + 2]),
                "every % starts two upper-case hex digits");
            i += 2;
        } else {
            fuzzCheck((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~',
                      "encoded text is safe in a query string and an attribute");
        }
    }
    fuzzCheck(percentDecode(encoded) == text, "decoding undoes encoding");
    fuzzCheck(percentDecode(text).size() <= text.size(), "decoding never adds bytes");

    int32_t value = 12345;
    readInteger(text, value);
}

// The range a paging link carries, as the search page reads it back.
void checkPagingLink(const uint8_t* data, size_t size) {
    int32_t start = 0;
    int32_t end = 0;
    if (size < sizeof start + sizeof end) return;
    std::memcpy(&start, data, sizeof start);
    std::memcpy(&end, data + sizeof start, sizeof end);
    const std::string text(reinterpret_cast<const char*>(data) + 8, size - 8);

    const SearchRequest request =
        readSearchRest("&find=" + percentEncode(text) + "&start=" + std::to_string(start) +
                       "&end=" + std::to_string(end));
    fuzzCheck(request.text == text, "a paging link gives back its search text");
    fuzzCheck(request.range.start == start && request.range.end == end,
              "a paging link gives back its range");
}

void checkRest(const std::string& rest, int32_t total) {
    SearchRequest request;
    try {
        request = readSearchRest(rest);
    } catch (const std::out_of_range&) {
        return;  // a rest too short for the fixed positions, as the reader documents
    }
    // The writers after the database work: what they do with any range that was read.
    SearchResult result;
    result.text = request.text;
    result.total = total;
    result.range = request.range.clamped(total);
    fuzzCheck(result.range.end <= total, "the range ends at the total");
    CoutDiscard discard;
    writeResultsHeader(result);
    writePagingLinks(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkTextFunctions(text);
    checkPagingLink(data, size);
    // A total within what a table holds keeps the paging loop's length reasonable.
    const int32_t total = size > 0 ? data[0] * 40 : 0;
    checkRest(text, total);
    return 0;
}
