/*
 * Wraps uriparser's parse, resolve and write calls so that one flag, true only after a successful
 * call, decides whether there are members to write out or free.
 */
#include "util/ParsedUri.h"

#include <utility>

ParsedUri::ParsedUri(std::string text) : source(std::move(text)) {
    const char* errorPosition = nullptr;
    owned = uriParseSingleUriA(&value, source.c_str(), &errorPosition) == URI_SUCCESS;
}

ParsedUri::ParsedUri(const ParsedUri& reference, const ParsedUri& base) {
    if (!reference.parsed() || !base.parsed()) return;
    owned = uriAddBaseUriA(&value, &reference.value, &base.value) == URI_SUCCESS;
}

ParsedUri::~ParsedUri() {
    if (owned) uriFreeUriMembersA(&value);
}

std::string ParsedUri::text() const {
    if (!owned) return "";
    int length = 0;
    if (uriToStringCharsRequiredA(&value, &length) != URI_SUCCESS) return "";
    std::string written(static_cast<size_t>(length) + 1, '\0');
    if (uriToStringA(&written[0], &value, length + 1, nullptr) != URI_SUCCESS) return "";
    written.resize(static_cast<size_t>(length));
    return written;
}

std::string rangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return "";
    return std::string(range.first, range.afterLast);
}
