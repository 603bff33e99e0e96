#pragma once

#include <string>

#include <uriparser/Uri.h>

// A URI parsed by uriparser, whose members are freed when it goes. It keeps its own copy of the
// text its parts point into, so it neither moves nor copies.
class ParsedUri {
public:
    // Parses text as a URI reference (RFC 3986); parsed() is false when it is none.
    explicit ParsedUri(std::string text);
    // reference resolved against base (RFC 3986, 5.2); parsed() is false when either was not
    // parsed or resolving fails. Its parts may point into theirs: both must outlive it.
    ParsedUri(const ParsedUri& reference, const ParsedUri& base);
    ~ParsedUri();
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;

    bool parsed() const { return owned; }
    // The parts; meaningful only when parsed().
    UriUriA& uri() { return value; }
    const UriUriA& uri() const { return value; }

    // The URI written out; "" when it was not parsed or cannot be written.
    std::string text() const;

private:
    const std::string source;
    UriUriA value{};
    bool owned = false;  // whether value holds members to free
};

// The text of a part of a parsed URI ("" when the part is absent).
std::string rangeText(const UriTextRangeA& range);
