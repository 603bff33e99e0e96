#pragma once

#include <cstddef>
#include <string>

// text compressed as one gzip member, as a zlib stream (RFC 1950) and as a bare deflate stream
// (RFC 1951).
std::string gzipped(const std::string& text);
std::string zlibWrapped(const std::string& text);
std::string rawDeflated(const std::string& text);
// A gzip member of count times byte, made a block at a time: a bomb a thousand times smaller
// than what it expands to.
std::string gzippedRun(char byte, size_t count);
