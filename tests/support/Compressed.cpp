/*
 * Builds compressed test data in memory with zlib. Three of the functions differ only in the
 * windowBits they hand to one shared helper, which compresses the whole text in a single call. The
 * run builder instead feeds one repeated block through a small output buffer, so the expanded data
 * is never in memory as a whole. Failures are thrown as std::runtime_error.
 */
#include "tests/support/Compressed.h"

#include <stdexcept>

#include <zlib.h>

namespace {

// windowBits as deflateInit2 takes it: 15 + 16 gzip, 15 zlib, -15 bare.
std::string compressed(const std::string& text, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives an upper limit for this stream's settings, so one deflate call with
    // Z_FINISH has room to end the stream.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace

std::string gzipped(const std::string& text) {
    return compressed(text, 15 + 16);
}

std::string zlibWrapped(const std::string& text) {
    return compressed(text, 15);
}

std::string rawDeflated(const std::string& text) {
    return compressed(text, -15);
}

std::string gzippedRun(char byte, size_t count) {
    z_stream stream{};
    // Run-length matching finds the same 258-byte repeats as the default, many times faster.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    const std::string block(1024 * 1024, byte);
    std::string out;
    std::string buffer(64 * 1024, '\0');
    // A count of 0 still makes one pass with Z_FINISH and gives a valid empty member. A count of
    // 2.5 MiB goes in as 1 MiB, 1 MiB and 512 KiB, and only the last piece carries Z_FINISH.
    for (size_t left = count;;) {
        const size_t now = left < block.size() ? left : block.size();
        left -= now;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = static_cast<uInt>(now);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result;
        // A full buffer may mean that more output is pending, so deflate runs again until it
        // leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&stream, flush);
            out.append(buffer, 0, buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (left == 0) {
            deflateEnd(&stream);
            if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
            return out;
        }
    }
}
