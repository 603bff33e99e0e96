#pragma once

#include <cstddef>
#include <string>

// Bytes of readable text kept for a page at most: enough for an excerpt around words far into a
// long page, bounded however large the page is.
constexpr size_t kMaxReadableBytes = 65536;

// The text a reader sees of a page's bytes (case kept): markup, comments and the contents of
// script and style elements left out (a tag is a blank unless it is of an inline element, as
// "<b>"), the named entities of HTML 2 and numeric ones up to 255
// decoded (others become "?"), control bytes and runs of blanks made one space, trimmed; cut
// after kMaxReadableBytes.
std::string readableText(const std::string& pageBytes);
