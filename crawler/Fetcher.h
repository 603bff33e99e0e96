#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "crawler/Socket.h"
#include "util/Version.h"

// How long and how much one fetch may take.
struct FetchLimits {
    int connectMs = kConnectTimeoutMs;
    int receiveMs = kReceiveTimeoutMs;
    // The whole fetch, redirects included: it then ends with what it has.
    int pageMs = 60000;
    // Bytes received for one answer, header included, and bytes of header and decoded body: the
    // body is cut there, so a small compressed answer cannot expand without end.
    size_t maxBytes = 10 * 1024 * 1024;
};

// Redirects followed in one fetch; a further one gives the empty result.
constexpr int kMaxRedirects = 5;

// Sent with every request; its product token is the name robots.txt groups are matched against.
constexpr char kUserAgent[] = "Vornik/" VORNIK_VERSION;
constexpr char kRobotsAgent[] = "vornik";

// A url as the fetcher reads it: bytes outside "!" to "~" dropped, then a leading "https://" or
// everything up to the first "http://" taken off.
struct UrlParts {
    bool secure = false;  // https
    std::string host;     // "name" or "name:port" as written
    std::string path;     // from the first "/" on; "/" when there is none
};
UrlParts splitUrl(const std::string& url);

// Called with each piece of a 2xx answer's body, decoded, as it arrives; false ends the fetch
// there.
using BodySink = std::function<bool(const std::string& piece)>;

// Whether a fetch applies the extension filter (pages) or not (sitemaps and the like).
enum class ExtensionRule { Filtered, AnyExtension };

// The status of the final answer of a fetch, its body handed to sink; as fetchAnswer otherwise.
// A body that its Content-Encoding or chunked framing does not fit gives 0, the reason in
// *refusal.
int fetchStreamed(std::string url, const FetchLimits& limits, const BodySink& sink,
                  ExtensionRule extensions, std::string* refusal = nullptr);

// The final answer of a fetch, redirects followed. status is 0 when none came (no connection, no
// status line, a refused url, a refused certificate, a redirect too many, a body that does not
// decode); body is the body of a 2xx answer whose header ended, its gzip or deflate coding and
// chunked framing undone, "" otherwise. lastModified and etag are the answer's Last-Modified
// and ETag fields as sent (trimmed); "" when absent.
struct FetchAnswer {
    int status = 0;
    std::string body;
    std::string lastModified;
    std::string etag;
};
FetchAnswer fetchAnswer(std::string url, const FetchLimits& limits,
                        std::string* refusal = nullptr);

// The validators a conditional request sends back: If-Modified-Since and If-None-Match, each
// only when not "". A 304 answer comes back with status 304 and no body.
struct Validators {
    std::string lastModified;
    std::string etag;
};
FetchAnswer fetchAnswer(std::string url, const FetchLimits& limits, const Validators& conditions,
                        std::string* refusal = nullptr);

// The body of the page at url ("http://" optional, "host[:port]/path"; "https://host[:port]/path"
// over TLS, port 443 by default), fetched with HTTP/1.0: lower-cased, line feeds and tabs turned
// into spaces, other control bytes and bytes above 0x7E dropped. "" when the extension filter
// refuses the url, the page cannot be fetched, or the final answer is not 2xx. A body cut by
// limits is returned as far as it came. When a TLS handshake (a certificate that does
// not verify, among others) or the decoding of the body is what failed, *refusal (if given; not
// owned) gets the reason. Requests say "Accept-Encoding: gzip".
// Never throws.
std::string fetchPage(std::string url, const FetchLimits& limits = FetchLimits(),
                      std::string* refusal = nullptr);

// The body of a 2xx answer as fetchPage returns it; "" for any other answer.
std::string pageTextOf(const FetchAnswer& answer);

// The path and query a request asks for: dot segments removed (RFC 3986, 5.2.4), the fragment
// dropped. A path that is not a valid URI path only loses its fragment.
std::string requestPath(const std::string& path);

// Whether the extension filter lets a path (from its first "/", query and fragment included)
// be fetched: a path without "." always is.
bool extensionAccepted(const std::string& path);
