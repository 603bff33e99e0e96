#include "search/SearchRequest.h"

#include "search/SearchText.h"

SearchRange SearchRange::clamped(int32_t total) const {
    // Hand-made links carry any numbers: the LIMIT gets neither a negative bound nor more rows
    // than a page is meant to show.
    SearchRange range = *this;
    if (range.start < 0) range.start = 0;
    if (range.end < 0) range.end = 0;
    if (total < range.end) range.end = total;
    if (range.end < range.start) range.start = 0;
    if (range.end - range.start > kMaxRowsShown) range.end = range.start + kMaxRowsShown;
    return range;
}

bool SearchRequest::phrase() const { return text.find('"') != std::string::npos; }

bool SearchRequest::wordsCapped() const {
    return searchTokens(normalizeSearchText(text)).size() > kMaxSearchWords;
}

SearchRequest readSearchRest(const std::string& rest) {
    const size_t npos = std::string::npos;
    // Key names are skipped by their lengths: "&" and "find=", then "start=" and "&end=".
    const std::string text = rest.substr(1);
    const size_t cut = text.find('&');
    SearchRequest request;
    request.text =
        percentDecode(cut != npos && cut >= 5 ? text.substr(5, cut - 5) : text.substr(5));
    const std::string kept = cut == npos ? text : text.substr(cut + 1);
    if (kept.empty()) return request;
    const size_t nextCut = kept.find('&');
    const std::string startText =
        nextCut != npos && nextCut >= 6 ? kept.substr(6, nextCut - 6) : kept.substr(6);
    const std::string endText = nextCut != npos ? kept.substr(nextCut + 5) : kept.substr(4);
    readInteger(percentDecode(startText), request.range.start);
    readInteger(percentDecode(endText), request.range.end);
    return request;
}
