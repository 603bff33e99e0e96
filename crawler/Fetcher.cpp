#include "crawler/Fetcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "crawler/BodyDecoder.h"
#include "util/ParsedUri.h"
#include "util/Text.h"

namespace {

const char* const kAcceptedExtensions[] = {"html", "htm",  "php",   "php3",  "cgi",
                                           "asp",  "php4", "php5",  "pl",    "jsp",
                                           "mhtml", "aspx", "shtml", "txt"};

const int kDefaultPort = 80;
// Received bytes given to the body decoder at a time.
const size_t kDecodedSlice = 1024;
const int kTlsPort = 443;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The line without its line feed and any carriage returns before it.
std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Status code of an HTTP status line ("HTTP/1.1 200 OK"), or -1 when the line is not one.
int statusCode(const std::string& line) {
    if (!startsWith(line, "HTTP/")) return -1;
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 4) return -1;
    uint64_t code = 0;
    if (readDecimal(line.substr(space + 1, 3), 999, code) != Decimal::Read) return -1;
    if (line.size() > space + 4 && line[space + 4] != ' ' && line[space + 4] != '\r' &&
        line[space + 4] != '\n') {
        return -1;
    }
    return static_cast<int>(code);
}

// Splits "name" or "name:port" into its parts; false when the port is not 1 to 65535.
bool splitHostPort(const std::string& hostText, int32_t defaultPort, std::string& name,
                   int32_t& port) {
    const size_t colon = hostText.find(':');
    name = hostText.substr(0, colon);
    port = defaultPort;
    if (colon == std::string::npos) return true;
    const std::string digits = hostText.substr(colon + 1);
    uint64_t number = 0;
    if (digits.size() > 5 || readDecimal(digits, 65535, number) != Decimal::Read) return false;
    port = static_cast<int32_t>(number);
    return port >= 1;
}

// The body as the indexer wants it: lower case, one space for each line feed or tab, so the
// words of two lines stay apart.
std::string reduceBody(const std::string& body) {
    std::string text;
    text.reserve(body.size());
    for (char c : body) {
        if (c == '\n' || c == '\t') {
            text += ' ';
        } else if (c >= ' ' && c <= '~') {
            text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return text;
}

// reference resolved against base (RFC 3986, 5.2); "" when either does not parse.
std::string resolvedReference(const std::string& base, const std::string& reference) {
    const ParsedUri baseUri(base);
    const ParsedUri referenceUri(reference);
    return ParsedUri(referenceUri, baseUri).text();
}

// Hands the rest of the answer's body to sink, decoded, at most maxBytes of it. False (and the
// reason in *refusal) when the body is not what its header says.
bool readBody(SocketClient& client, BodyDecoder::Transfer transfer, ContentCoding coding,
              size_t maxBytes, const BodySink& sink, std::string* refusal) {
    BodyDecoder decoder(transfer, coding, maxBytes);
    std::string decoded;
    while (!decoder.done()) {
        const std::string received = client.readSome();
        if (received.empty()) break;
        // A slice of compressed input expands a thousand times at most, so that what is held
        // between the decoder and the sink stays small whatever a piece of input holds.
        for (size_t at = 0; at < received.size() && !decoder.done(); at += kDecodedSlice) {
            const size_t slice = std::min(kDecodedSlice, received.size() - at);
            if (!decoder.feed(received.data() + at, slice, decoded)) {
                if (refusal) *refusal = decoder.error();
                return false;
            }
            if (!decoded.empty() && !sink(decoded)) return true;
            decoded.clear();
        }
    }
    return true;
}

FetchAnswer fetchFollowing(std::string url, const FetchLimits& limits,
                           SocketClient::Deadline deadline, int redirectsLeft,
                           const BodySink& sink, ExtensionRule extensions, std::string* refusal,
                           const Validators& conditions = Validators()) {
    const UrlParts parts = splitUrl(url);
    if (extensions == ExtensionRule::Filtered && !extensionAccepted(parts.path)) return {};
    std::string hostName;
    int32_t port = kDefaultPort;
    if (!splitHostPort(parts.host, parts.secure ? kTlsPort : kDefaultPort, hostName, port)) {
        return {};
    }

    FetchAnswer answer;
    std::string location;
    try {
        SocketClient client(hostName, port, limits.connectMs, limits.receiveMs, deadline);
        client.limitReceiving(limits.maxBytes, deadline);
        if (parts.secure) {
            try {
                client.startTls(hostName);
            } catch (const std::string& reason) {
                if (refusal) *refusal = reason;
                return {};
            }
        }
        client.sendLine("GET " + requestPath(parts.path) + " HTTP/1.0");
        client.sendLine("Host: " + parts.host);
        client.sendLine(std::string("User-Agent: ") + kUserAgent);
        client.sendLine("Accept-Encoding: gzip");
        if (!conditions.lastModified.empty()) {
            client.sendLine("If-Modified-Since: " + conditions.lastModified);
        }
        if (!conditions.etag.empty()) client.sendLine("If-None-Match: " + conditions.etag);
        client.sendLine("");

        std::string statusLine = client.readLine();
        const int status = statusCode(statusLine);
        if (status < 0) return {};
        // The size limit counts the header too, so a decoded body gets what an identity one
        // would have got.
        size_t headerBytes = statusLine.size();
        bool headerEnded = false;
        ContentCoding coding = ContentCoding::Identity;
        BodyDecoder::Transfer transfer = BodyDecoder::Transfer::WholeStream;
        for (std::string line = client.readLine(); !line.empty(); line = client.readLine()) {
            headerBytes += line.size();
            const std::string field = withoutLineEnd(line);
            if (field.empty()) {
                headerEnded = true;
                break;
            }
            const size_t colon = field.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = asciiLower(trimmed(field.substr(0, colon)));
            const std::string value = trimmed(field.substr(colon + 1));
            if (name == "location") {
                location = value;
            } else if (name == "content-encoding") {
                coding = contentCodingOf(value);
            } else if (name == "transfer-encoding" && asciiLower(value) == "chunked") {
                transfer = BodyDecoder::Transfer::Chunked;
            } else if (name == "last-modified") {
                answer.lastModified = value;
            } else if (name == "etag") {
                answer.etag = value;
            }
        }
        answer.status = status;
        if (status >= 200 && status <= 299) {
            const size_t bodyBytes =
                limits.maxBytes > headerBytes ? limits.maxBytes - headerBytes : 0;
            if (headerEnded &&
                !readBody(client, transfer, coding, bodyBytes, sink, refusal)) {
                return {};
            }
            return answer;
        }
        if (status < 300 || status > 399 || status == 304 || location.empty()) return answer;
    } catch (...) {
        return answer;
    }

    // The connection is closed before the redirect is followed. The validators belong to the
    // first address only, so the next request goes without them.
    if (redirectsLeft == 0) return {};
    const std::string scheme = parts.secure ? "https://" : "http://";
    std::string target = resolvedReference(scheme + parts.host + parts.path, location);
    if (target.empty()) {
        // A Location that is no URI reference is taken as written, as it always was.
        if (startsWith(location, "//")) {
            target = scheme + location.substr(2);
        } else if (startsWith(location, "/")) {
            target = scheme + parts.host + location;
        } else {
            target = location;
        }
    }
    return fetchFollowing(target, limits, deadline, redirectsLeft - 1, sink, extensions, refusal);
}

}  // namespace

bool extensionAccepted(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return true;
    size_t end = path.rfind('?');
    if (end == std::string::npos) end = path.rfind('#');
    if (end == std::string::npos || end < dot) end = path.size();
    const std::string extension = asciiLower(path.substr(dot + 1, end - dot - 1));
    for (const char* accepted : kAcceptedExtensions) {
        if (extension == accepted) return true;
    }
    return false;
}

UrlParts splitUrl(const std::string& url) {
    std::string cleaned;
    for (char c : url) {
        if (c >= '!' && c <= '~') cleaned += c;
    }
    UrlParts parts;
    parts.secure = startsWith(cleaned, "https://");
    if (parts.secure) {
        cleaned.erase(0, 8);
    } else {
        const size_t scheme = cleaned.find("http://");
        if (scheme != std::string::npos) cleaned.erase(0, scheme + 7);
    }
    const size_t slash = cleaned.find('/');
    parts.host = cleaned.substr(0, slash);
    parts.path = slash == std::string::npos ? "/" : cleaned.substr(slash);
    return parts;
}

int fetchStreamed(std::string url, const FetchLimits& limits, const BodySink& sink,
                  ExtensionRule extensions, std::string* refusal) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.pageMs);
    return fetchFollowing(std::move(url), limits, deadline, kMaxRedirects, sink, extensions,
                          refusal)
        .status;
}

FetchAnswer fetchAnswer(std::string url, const FetchLimits& limits, std::string* refusal) {
    return fetchAnswer(std::move(url), limits, Validators(), refusal);
}

FetchAnswer fetchAnswer(std::string url, const FetchLimits& limits, const Validators& conditions,
                        std::string* refusal) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.pageMs);
    std::string body;
    FetchAnswer answer = fetchFollowing(
        std::move(url), limits, deadline, kMaxRedirects,
        [&body](const std::string& piece) {
            body += piece;
            return true;
        },
        ExtensionRule::Filtered, refusal, conditions);
    if (answer.status != 0) answer.body = std::move(body);
    return answer;
}

std::string fetchPage(std::string url, const FetchLimits& limits, std::string* refusal) {
    const FetchAnswer answer = fetchAnswer(std::move(url), limits, refusal);
    return answer.status >= 200 && answer.status <= 299 ? reduceBody(answer.body) : "";
}

std::string pageTextOf(const FetchAnswer& answer) {
    return answer.status >= 200 && answer.status <= 299 ? reduceBody(answer.body) : "";
}

std::string requestPath(const std::string& path) {
    std::string result = path.substr(0, path.find('#'));
    // "//" would start an authority, not a path.
    if (path.compare(0, 2, "//") == 0) return result;
    ParsedUri reference(path);
    if (!reference.parsed()) return result;
    // The reference points into its own copy of path and owns nothing there, so its fragment
    // can simply be left out.
    reference.uri().fragment.first = nullptr;
    reference.uri().fragment.afterLast = nullptr;
    // Resolving against a base removes the dot segments; the base's own text is cut off again.
    const std::string baseText = "http://h/";
    const std::string text = ParsedUri(reference, ParsedUri(baseText)).text();
    if (text.compare(0, baseText.size(), baseText) == 0) result = text.substr(baseText.size() - 1);
    return result.empty() ? "/" : result;
}
