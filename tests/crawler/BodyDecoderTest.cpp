/*
 * Checks that BodyDecoder turns the body of an HTTP answer, arriving in pieces, back into plain
 * bytes: first the chunked framing is undone, then the compression. Input goes through feed until
 * the decoder reports done, and the cases differ in framing, coding and piece size. Three endings
 * are told apart: a complete body, a body cut at the size limit, which is no error, and a body
 * that does not decode, which leaves an error text. contentCodingOf, which picks the coding from
 * the header value, has a table of its own.
 */
#include "crawler/BodyDecoder.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Compressed.h"

namespace {

// Feeds input in pieces of pieceSize bytes and gathers the output; *good is false when the
// decoder refused a piece.
std::string decodeInPieces(BodyDecoder& decoder, const std::string& input, size_t pieceSize,
                           bool* good) {
    std::string out;
    *good = true;
    // Stops feeding once the decoder is done, as a reader of a connection would. That can be
    // before the input ends, for example when the limit is reached.
    for (size_t at = 0; at < input.size() && !decoder.done(); at += pieceSize) {
        const std::string piece = input.substr(at, pieceSize);
        if (!decoder.feed(piece.data(), piece.size(), out)) {
            *good = false;
            break;
        }
    }
    return out;
}

// Builds a chunked body as a server sends it. No chunk may be empty: a size of 0 ends the body,
// and what follows would be lost.
std::string chunked(const std::vector<std::string>& chunks) {
    std::string body;
    for (const std::string& chunk : chunks) {
        char size[32];
        // Chunk sizes are hexadecimal, so 60000 bytes are announced as "ea60".
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        body += size + chunk + "\r\n";
    }
    return body + "0\r\n\r\n";
}

}  // namespace

TEST(ContentCoding, ReadsTheHeaderValue) {
    struct Case {
        std::string value;
        ContentCoding coding;
    };
    // Case and surrounding blanks do not matter. A list of two codings counts as Other even though
    // gzip is one of them, since undoing only one would not give the page.
    const Case cases[] = {
        {"", ContentCoding::Identity},       {"identity", ContentCoding::Identity},
        {"gzip", ContentCoding::Gzip},       {" GZIP ", ContentCoding::Gzip},
        {"x-gzip", ContentCoding::Gzip},     {"deflate", ContentCoding::Deflate},
        {"br", ContentCoding::Other},        {"gzip, br", ContentCoding::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.coding, contentCodingOf(c.value));
    }
}

TEST(BodyDecoder, UndoesEveryCodingAndFramingWhateverThePieces) {
    // 100034 bytes with long runs, so the compressed forms are tiny and expand a lot. The chunked
    // identity case splits it into 7, 60000 and 40027 bytes.
    const std::string page = "<html><title>Packed</title>" + std::string(100000, 'w') + "</html>";
    struct Case {
        std::string what;
        BodyDecoder::Transfer transfer;
        ContentCoding coding;
        std::string input;
    };
    using T = BodyDecoder::Transfer;
    const Case cases[] = {
        {"identity", T::WholeStream, ContentCoding::Identity, page},
        {"unknown coding passes as it came", T::WholeStream, ContentCoding::Other, page},
        {"gzip", T::WholeStream, ContentCoding::Gzip, gzipped(page)},
        {"two gzip members", T::WholeStream, ContentCoding::Gzip,
         gzipped(page.substr(0, 500)) + gzipped(page.substr(500))},
        {"gzip claimed, zlib sent", T::WholeStream, ContentCoding::Gzip, zlibWrapped(page)},
        {"deflate with its zlib header", T::WholeStream, ContentCoding::Deflate,
         zlibWrapped(page)},
        {"bare deflate", T::WholeStream, ContentCoding::Deflate, rawDeflated(page)},
        {"chunked identity", T::Chunked, ContentCoding::Identity,
         chunked({page.substr(0, 7), page.substr(7, 60000), page.substr(60007)})},
        {"chunked gzip", T::Chunked, ContentCoding::Gzip,
         chunked({gzipped(page).substr(0, 10), gzipped(page).substr(10)})},
        {"chunk extensions and trailer", T::Chunked, ContentCoding::Identity,
         "5;name=value\r\n" + page.substr(0, 5) + "\r\n" + std::to_string(0) +
             "\r\n" "Expires: never\r\n\r\n"},
        {"bare line feeds", T::Chunked, ContentCoding::Identity,
         "5\n" + page.substr(0, 5) + "\n0\n\n"},
        {"gzip with garbage after its end", T::WholeStream, ContentCoding::Gzip,
         gzipped(page) + "trailing bytes"},
    };
    for (const Case& c : cases) {
        // Pieces of one byte put a boundary at every possible place, including inside a size line,
        // a CR LF pair or a gzip header. The last size hands the whole input over at once.
        for (size_t pieceSize : {size_t(1), size_t(1000), c.input.size()}) {
            SCOPED_TRACE(c.what + ", pieces of " + std::to_string(pieceSize));
            // The limit is far above the page size, so cut() has to stay false in these cases.
            BodyDecoder decoder(c.transfer, c.coding, 10 * 1024 * 1024);
            bool good = false;
            const std::string out = decodeInPieces(decoder, c.input, pieceSize, &good);
            EXPECT_TRUE(good) << decoder.error();
            // The two hand-written chunked bodies carry only the first five bytes of the page,
            // "<html".
            const std::string expected =
                c.what == "chunk extensions and trailer" || c.what == "bare line feeds"
                    ? page.substr(0, 5)
                    : page;
            EXPECT_EQ(expected.size(), out.size());
            // Compared through a bool so that a failure does not print 100000 characters twice.
            // The size check above gives the first hint.
            EXPECT_TRUE(expected == out);
            EXPECT_FALSE(decoder.cut());
        }
    }
}

TEST(BodyDecoder, DecodedBytesStopAtTheLimitHoweverFarTheyWouldExpand) {
    // 64 MB in 64 KB on the wire, and not one byte past the limit in memory.
    const std::string bomb = gzippedRun('a', 64u * 1024 * 1024);
    // Confirms that the input really is that small, at roughly a thousand to one. Otherwise the
    // cases below would prove little.
    ASSERT_LT(bomb.size(), 70000u);
    struct Case {
        std::string what;
        BodyDecoder::Transfer transfer;
        ContentCoding coding;
        std::string input;
        size_t limit;
    };
    using T = BodyDecoder::Transfer;
    const Case cases[] = {
        {"gzip bomb", T::WholeStream, ContentCoding::Gzip, bomb, 10 * 1024 * 1024},
        {"chunked gzip bomb", T::Chunked, ContentCoding::Gzip, chunked({bomb}), 1000},
        {"identity", T::WholeStream, ContentCoding::Identity, std::string(5000, 'x'), 4096},
        {"limit zero", T::WholeStream, ContentCoding::Gzip, bomb, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyDecoder decoder(c.transfer, c.coding, c.limit);
        bool good = false;
        // With pieces of 64 KB nearly the whole bomb goes in with the first feed. The limit
        // therefore has to hold inside one call, not just between calls.
        const std::string out = decodeInPieces(decoder, c.input, 64 * 1024, &good);
        // Reaching the limit is a normal end: feed does not refuse, and cut() tells that something
        // is missing. With limit zero nothing comes out and the body still counts as cut.
        EXPECT_TRUE(good) << decoder.error();
        EXPECT_EQ(c.limit, out.size());
        EXPECT_TRUE(decoder.cut());
        EXPECT_TRUE(decoder.done());
    }
}

TEST(BodyDecoder, InputThatIsNotWhatItClaimsSaysWhy) {
    const std::string page = "<html>plain text, not compressed at all</html>";
    struct Case {
        std::string what;
        BodyDecoder::Transfer transfer;
        ContentCoding coding;
        std::string input;
        std::string error;
    };
    using T = BodyDecoder::Transfer;
    std::string corrupt = gzipped(std::string(5000, 'a') + "tail");
    // Damages two neighbouring bytes of the compressed data and leaves the gzip header intact, so
    // the error comes up only after decoding has begun.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    // In the case without a line end, three bytes are announced, "abc" is taken and a line end is
    // due where "d" stands. The size that is too large has 17 hex digits, one more than 64 bits
    // can hold. An empty error text marks the damaged gzip, where only the start of the message is
    // checked, because the detail depends on where zlib notices the damage.
    const Case cases[] = {
        {"plain text claiming gzip", T::WholeStream, ContentCoding::Gzip, page,
         "the body claims gzip coding and does not decode (incorrect header check)"},
        {"plain text claiming deflate", T::WholeStream, ContentCoding::Deflate, page,
         "the body claims deflate coding and does not decode (invalid code lengths set)"},
        {"gzip damaged in its middle", T::WholeStream, ContentCoding::Gzip, corrupt, ""},
        {"chunk size that is no number", T::Chunked, ContentCoding::Identity,
         "zz\r\n" + page, "the chunked body is malformed"},
        {"chunk without its line end", T::Chunked, ContentCoding::Identity,
         "3\r\nabcdef\r\n0\r\n\r\n", "the chunked body is malformed"},
        {"chunk size too large", T::Chunked, ContentCoding::Identity,
         "1234567890abcdef0\r\n", "a chunk size is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyDecoder decoder(c.transfer, c.coding, 10 * 1024 * 1024);
        bool good = true;
        decodeInPieces(decoder, c.input, 7, &good);
        EXPECT_FALSE(good);
        EXPECT_TRUE(decoder.done());
        if (c.error.empty()) {
            EXPECT_EQ(0u, decoder.error().find("the body claims gzip coding and does not decode"))
                << decoder.error();
        } else {
            EXPECT_EQ(c.error, decoder.error());
        }
        std::string more;
        // A decoder that has failed stays failed: further input is refused and adds nothing to the
        // output.
        EXPECT_FALSE(decoder.feed("x", 1, more));
        EXPECT_EQ("", more);
    }
}
