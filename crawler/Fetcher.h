#pragma once

#include <string>

#include "crawler/Socket.h"

struct FetchTimeouts {
    int connectMs = kConnectTimeoutMs;
    int receiveMs = kReceiveTimeoutMs;
};

// Redirects followed in one fetch; a further one gives the empty result.
constexpr int kMaxRedirects = 5;

// The body of the page at url ("http://" optional, "host[:port]/path"), fetched with HTTP/1.0:
// lower-cased, line feeds and tabs turned into spaces, other control bytes and bytes above 0x7E
// dropped. "" when the extension filter refuses the url, the page cannot be fetched, or the
// final answer is not 2xx. Never throws.
std::string fetchPage(std::string url, const FetchTimeouts& timeouts = FetchTimeouts());

// Whether the extension filter lets a path (from its first "/", query and fragment included)
// be fetched: a path without "." always is.
bool extensionAccepted(const std::string& path);
