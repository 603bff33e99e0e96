// Feeds arbitrary files to the sitemap reader, whole and in pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crawler/Sitemap.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The outcome of one reading, held for comparison with another. The parser's note is left out: it
// is only checked for being empty or not, within each reading.
struct Read {
    SitemapParser::State state;
    SitemapParser::Kind kind;
    std::vector<std::string> locations;
};

// Needs a pieceSize above zero, or the loop would not advance. The last piece may be shorter, as
// substr stops at the end of the file.
Read readInPieces(const std::string& file, size_t pieceSize) {
    SitemapParser parser;
    for (size_t at = 0; at < file.size(); at += pieceSize) {
        const std::string piece = file.substr(at, pieceSize);
        // A false return ends the feeding early, yet finish() still runs and the checks below
        // still hold for whatever was kept.
        if (!parser.feed(piece.data(), piece.size())) break;
    }
    parser.finish();
    fuzzCheck(parser.locations().size() <= kSitemapAddresses, "at most 50,000 addresses");
    fuzzCheck(parser.state() != SitemapParser::State::Bad || parser.locations().empty(),
              "a bad file gives no address");
    fuzzCheck((parser.state() == SitemapParser::State::Reading) == parser.note().empty(),
              "a file passed over or cut says why");
    for (const std::string& location : parser.locations()) {
        fuzzCheck(!location.empty(), "no empty address");
        fuzzCheck(location.front() != ' ' && location.back() != ' ', "no blanks around");
    }
    return {parser.state(), parser.kind(), parser.locations()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the pieces; the rest is the file.
    const size_t pieceSize = 1 + data[0] % 64;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    // One more than the file's size puts the file through a single feed; an empty file gets no
    // feed, only finish().
    const Read whole = readInPieces(file, file.size() + 1);
    // A first byte of 130 gives pieces of 1 + 130 % 64 = 3 bytes, so a ten-byte file arrives as 3,
    // 3, 3 and 1.
    const Read pieces = readInPieces(file, pieceSize);
    fuzzCheck(whole.state == pieces.state, "the pieces do not change the outcome");
    fuzzCheck(whole.kind == pieces.kind, "the pieces do not change the kind");
    fuzzCheck(whole.locations == pieces.locations, "the pieces do not change the addresses");
    return 0;
}
