/*
 * Undoes an answer's transfer framing and compression piece by piece. feed walks the chunk framing
 * as a state machine and hands the payload to decode, which inflates it or passes it through; take
 * alone appends to the output and enforces the limit. The state lives in members, so input may be
 * split at any byte, even inside a chunk size or a gzip header. The first failure is final: later
 * calls to feed return false at once.
 */
#include "crawler/BodyDecoder.h"

#include <algorithm>

#include <zlib.h>

#include "util/Text.h"

namespace {

// Decoded bytes taken from zlib at a time.
const size_t kInflateChunk = 64 * 1024;
// Hex digits of a chunk size: more would overflow size_t.
const size_t kMaxSizeDigits = 15;
// A chunk extension or trailer line longer than this is no honest one.
const size_t kMaxChunkLineBytes = 64 * 1024;

// Gives -1 for a character that is no hex digit; callers test for >= 0, since the digit 0 is a
// valid result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Owns the zlib state and an output buffer reused for each round. ready is set only after
// inflateInit2 succeeded, so inflateEnd never runs on a stream that was not set up.
struct BodyDecoder::Inflater {
    z_stream stream{};
    bool ready = false;
    std::string output = std::string(kInflateChunk, '\0');
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

ContentCoding contentCodingOf(const std::string& value) {
    const std::string coding = asciiLower(trimmed(value));
    if (coding.empty() || coding == "identity") return ContentCoding::Identity;
    if (coding == "gzip" || coding == "x-gzip") return ContentCoding::Gzip;
    if (coding == "deflate") return ContentCoding::Deflate;
    // A list such as "gzip, br" ends here too; decode passes the bytes of such a body through
    // unchanged.
    return ContentCoding::Other;
}

BodyDecoder::BodyDecoder(Transfer transfer, ContentCoding coding, size_t maxBytes)
    : transfer(transfer), coding(coding), maxBytes(maxBytes) {}

// Defined here, where Inflater is a complete type, as the unique_ptr needs it to delete one.
BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::done() const {
    return limitReached || contentEnded || chunkState == ChunkState::Done || !failure.empty();
}

// Keeps the first reason and returns false, so that callers can fail and return in one statement.
bool BodyDecoder::fail(const std::string& reason) {
    if (failure.empty()) failure = reason;
    return false;
}

// given never exceeds maxBytes, so room cannot wrap. With maxBytes 100, given 90 and size 15, ten
// bytes are appended and limitReached is set; a body of exactly 100 bytes is not marked as cut.
bool BodyDecoder::take(const char* data, size_t size, std::string& out) {
    const size_t room = maxBytes - given;
    const size_t taken = std::min(size, room);
    out.append(data, taken);
    given += taken;
    if (taken < size) limitReached = true;
    return true;
}

bool BodyDecoder::feed(const char* data, size_t size, std::string& out) {
    if (!failure.empty()) return false;
    if (transfer == Transfer::WholeStream) return decode(data, size, out);
    const char* const end = data + size;
    for (const char* at = data; at < end && !done();) {
        const char c = *at;
        // The line feed alone ends a size line, so a missing carriage return is tolerated. A size
        // of 0 marks the last chunk and leads to the trailer.
        if (c == '\n' && (chunkState == ChunkState::Size || chunkState == ChunkState::Extension ||
                          chunkState == ChunkState::SizeEnd)) {
            if (sizeDigits == 0) return fail("the chunked body is malformed");
            chunkState = chunkLeft == 0 ? ChunkState::Trailer : ChunkState::Data;
            trailerLineLength = 0;
            ++at;
            continue;
        }
        switch (chunkState) {
        case ChunkState::Size:
            if (hexValue(c) >= 0) {
                if (++sizeDigits > kMaxSizeDigits) return fail("a chunk size is out of range");
                // For "1a" this gives 1, then 1 * 16 + 10 = 26 bytes of data.
                chunkLeft = chunkLeft * 16 + static_cast<size_t>(hexValue(c));
            } else if (c == ';' || c == ' ' || c == '\t') {
                chunkState = ChunkState::Extension;
                trailerLineLength = 0;
            } else if (c == '\r') {
                chunkState = ChunkState::SizeEnd;
            } else {
                return fail("the chunked body is malformed");
            }
            break;
        case ChunkState::Extension:
            if (c == '\r') chunkState = ChunkState::SizeEnd;
            if (++trailerLineLength > kMaxChunkLineBytes) {
                return fail("the chunked body is malformed");
            }
            break;
        case ChunkState::SizeEnd:
            return fail("the chunked body is malformed");
        case ChunkState::Data: {
            const size_t taken = std::min(chunkLeft, static_cast<size_t>(end - at));
            if (!decode(at, taken, out)) return false;
            chunkLeft -= taken;
            at += taken;
            if (chunkLeft == 0) chunkState = ChunkState::DataEnd;
            // at already stands behind the data taken, so the step at the loop's end must be
            // skipped.
            continue;
        }
        case ChunkState::DataEnd:
            if (c == '\n') {
                chunkState = ChunkState::Size;
                sizeDigits = 0;
                chunkLeft = 0;
            } else if (c != '\r') {
                return fail("the chunked body is malformed");
            }
            break;
        case ChunkState::Trailer:
            if (c == '\n') {
                // Carriage returns are not counted, so a line of just "\r\n" has length 0 and ends
                // the body.
                if (trailerLineLength == 0) chunkState = ChunkState::Done;
                trailerLineLength = 0;
            } else if (c != '\r' && ++trailerLineLength > kMaxChunkLineBytes) {
                return fail("the chunked body is malformed");
            }
            break;
        case ChunkState::Done:
            break;
        }
        ++at;
    }
    return true;
}

bool BodyDecoder::decode(const char* data, size_t size, std::string& out) {
    if (contentEnded || limitReached) return true;
    if (coding != ContentCoding::Gzip && coding != ContentCoding::Deflate) {
        return take(data, size, out);
    }
    if (!inflater) {
        // gzip takes a zlib stream too (windowBits + 32 reads either header). Servers send
        // "deflate" both with the zlib header the name means and as a bare stream, which only
        // its first two bytes tell apart.
        int windowBits = 15 + 32;
        if (coding == ContentCoding::Deflate) {
            deflateStart.append(data, size);
            // One byte cannot settle the framing; it stays in deflateStart until the next call.
            if (deflateStart.size() < 2) return true;
            const unsigned first = static_cast<unsigned char>(deflateStart[0]);
            const unsigned second = static_cast<unsigned char>(deflateStart[1]);
            // For the bytes 0x78 0x9c the low four bits are 8 and 120 * 256 + 156 = 30876 = 31 *
            // 996, so this is a zlib header. A negative windowBits makes zlib read a bare stream.
            const bool zlibHeader = (first & 0x0f) == 8 && (first * 256 + second) % 31 == 0;
            windowBits = zlibHeader ? 15 : -15;
        }
        inflater = std::make_unique<Inflater>();
        if (inflateInit2(&inflater->stream, windowBits) != Z_OK) {
            inflater.reset();
            return fail("zlib is not available");
        }
        inflater->ready = true;
        if (coding == ContentCoding::Deflate) {
            // deflateStart already includes this call's input, so decoding it replaces decoding
            // data. The inflater now exists, so the nested call goes straight to inflating.
            const std::string start = std::move(deflateStart);
            deflateStart.clear();
            return decode(start.data(), start.size(), out);
        }
    }
    z_stream& stream = inflater->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    for (;;) {
        // This survives between calls, so the next member may begin in a later piece of input.
        if (betweenMembers) {
            if (stream.avail_in == 0) return true;
            // Concatenated gzip members make one body; anything else after the end is dropped.
            if (*stream.next_in != 0x1f) {
                contentEnded = true;
                return true;
            }
            betweenMembers = false;
            inflateReset(&stream);
        }
        stream.next_out = reinterpret_cast<Bytef*>(&inflater->output[0]);
        stream.avail_out = static_cast<uInt>(inflater->output.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        // Output is taken before the result is judged, so bytes decoded ahead of the stream's end
        // or an error still reach the caller.
        take(inflater->output.data(), inflater->output.size() - stream.avail_out, out);
        if (limitReached) return true;
        if (result == Z_STREAM_END) {
            if (coding != ContentCoding::Gzip) {
                contentEnded = true;
                return true;
            }
            betweenMembers = true;
            continue;
        }
        // No progress without more input.
        if (result == Z_BUF_ERROR) return true;
        if (result != Z_OK) {
            const std::string name = coding == ContentCoding::Gzip ? "gzip" : "deflate";
            return fail("the body claims " + name + " coding and does not decode (" +
                        (stream.msg ? stream.msg : "zlib error " + std::to_string(result)) + ")");
        }
        // A full output buffer may mean that zlib holds more, so the loop goes round again even
        // with no input left.
        if (stream.avail_in == 0 && stream.avail_out != 0) return true;
    }
}
