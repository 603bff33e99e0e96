#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The content coding of an answer, from its Content-Encoding value.
enum class ContentCoding { Identity, Gzip, Deflate, Other };
ContentCoding contentCodingOf(const std::string& value);

// The body of one answer as it arrives, turned back into the bytes of the page: the chunks of a
// chunked transfer joined, then a gzip or deflate coding undone with zlib. At most maxBytes of
// decoded bytes come out, however far the input would expand; the rest is dropped.
class BodyDecoder {
public:
    enum class Transfer { WholeStream, Chunked };
    BodyDecoder(Transfer transfer, ContentCoding coding, size_t maxBytes);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Appends what size bytes of input decode to (up to the limit) to out. False once the input
    // is not what its header claims; error() then says why, and nothing more comes out.
    bool feed(const char* data, size_t size, std::string& out);
    // Whether more input would change nothing: the limit is reached, the last chunk or the end
    // of the compressed stream has come, or the input was bad.
    bool done() const;
    // Whether decoded bytes were dropped at the limit.
    bool cut() const { return limitReached; }
    // "" while the input is good.
    const std::string& error() const { return failure; }

private:
    struct Inflater;
    // Takes size bytes of the transfer's payload through the content decoding.
    bool decode(const char* data, size_t size, std::string& out);
    bool take(const char* data, size_t size, std::string& out);
    bool fail(const std::string& reason);

    Transfer transfer;
    ContentCoding coding;
    size_t maxBytes;
    size_t given = 0;  // decoded bytes handed out
    bool limitReached = false;
    bool contentEnded = false;
    bool betweenMembers = false;  // a gzip member has ended; another one may follow
    std::string failure;

    enum class ChunkState { Size, Extension, SizeEnd, Data, DataEnd, Trailer, Done };
    ChunkState chunkState = ChunkState::Size;
    size_t chunkLeft = 0;
    size_t sizeDigits = 0;
    size_t trailerLineLength = 0;

    std::string deflateStart;  // the first bytes of a deflate body, until its framing is known
    std::unique_ptr<Inflater> inflater;
};
