/*
 * Decides whether a request may change the index and words the reason when it may not.
 * changeRefusal first turns away requests that another site's page set off, by comparing Origin
 * and Referer with the Host header, and then asks for an authenticated user or a listed address.
 * addressInList brings IPv4 and IPv6 to one 16-byte form, so a single prefix comparison serves
 * both. Text that can't be parsed counts as no match, which leads towards refusal.
 */
#include "front/AdminAccess.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "util/ParsedUri.h"
#include "util/Text.h"

namespace {

using Address = std::array<uint8_t, 16>;  // IPv6; IPv4 as its mapped form ::ffff:a.b.c.d

// The mapped form puts 10 zero bytes and two 0xff bytes before the IPv4 address, 96 bits in all,
// so an IPv4 /8 is compared as a /104.
const int kMappedPrefixBits = 96;

bool parseAddress(const std::string& text, Address& address, bool& isIpv4) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        address.fill(0);
        address[10] = address[11] = 0xff;
        // inet_pton delivers network byte order, so the first octet lands in byte 12 and prefixes
        // can be compared byte by byte.
        std::memcpy(&address[12], &ipv4, 4);
        isIpv4 = true;
        return true;
    }
    in6_addr ipv6{};
    if (inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
        std::memcpy(address.data(), &ipv6, 16);
        isIpv4 = false;
        return true;
    }
    return false;
}

bool samePrefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

// Whether address lies in entry ("a.b.c.d", "a.b.c.d/n", "x::y", "x::/n").
bool inEntry(const Address& address, const std::string& entry) {
    const size_t slash = entry.find('/');
    Address network;
    bool isIpv4 = false;
    if (!parseAddress(entry.substr(0, slash), network, isIpv4)) return false;
    const int maxBits = isIpv4 ? 32 : 128;
    // An entry without a slash must match in full, as a range of one address.
    int bits = maxBits;
    if (slash != std::string::npos) {
        const std::string digits = entry.substr(slash + 1);
        uint64_t prefixBits = 0;
        // The limit follows the entry's own family, so /33 is refused after an IPv4 address but
        // accepted after an IPv6 one.
        if (digits.size() > 3 || readDecimal(digits, maxBits, prefixBits) != Decimal::Read) {
            return false;
        }
        bits = static_cast<int>(prefixBits);
    }
    return samePrefix(address, network, isIpv4 ? bits + kMappedPrefixBits : bits);
}

// Host and port of an absolute http or https URI, the port being the scheme's default when none
// is written; false when text is no such URI.
bool uriHostPort(const std::string& text, std::string& host, std::string& port) {
    const ParsedUri parsed(text);
    if (!parsed.parsed()) return false;
    const std::string scheme = asciiLower(rangeText(parsed.uri().scheme));
    host = asciiLower(rangeText(parsed.uri().hostText));
    port = rangeText(parsed.uri().portText);
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return (scheme == "http" || scheme == "https") && !host.empty();
}

// Whether uriText names the host (and port) of the request's Host header. A Host without a port
// stands for the default port of the URI's scheme.
bool namesRequestHost(const std::string& uriText, const std::string& hostHeader) {
    std::string uriHost;
    std::string uriPort;
    if (!uriHostPort(uriText, uriHost, uriPort)) return false;
    std::string host = asciiLower(hostHeader);
    std::string port;
    // A colon counts as the port's only after the closing bracket: "[::1]:8080" splits into
    // "[::1]" and "8080", while the colons of a bare "[::1]" stay in the host.
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return !host.empty() && host == uriHost && (port.empty() || port == uriPort);
}

}  // namespace

bool addressInList(const std::string& address, const std::string& list) {
    Address parsed;
    bool isIpv4 = false;
    if (!parseAddress(address, parsed, isIpv4)) return false;
    size_t begin = 0;
    while (begin < list.size()) {
        const size_t end = list.find_first_of(" \t,", begin);
        const std::string entry = list.substr(begin, end == std::string::npos ? end : end - begin);
        if (!entry.empty() && inEntry(parsed, entry)) return true;
        // Must leave before end + 1, which would wrap to 0 and start the list again.
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return false;
}

std::string changeRefusal(const Requester& requester, const std::string& adminFrom) {
    // A page of another site may make the browser of an administrator send the request.
    if (asciiLower(requester.fetchSite) == "cross-site" ||
        (!requester.origin.empty() && !namesRequestHost(requester.origin, requester.host)) ||
        (!requester.referer.empty() && !namesRequestHost(requester.referer, requester.host))) {
        return "the index is changed only from this site's own pages, and this request comes "
               "from another site";
    }
    if (!requester.remoteUser.empty() || addressInList(requester.remoteAddress, adminFrom)) {
        return "";
    }
    // The address is put in as received; mayChangeIndex shows the sentence through
    // writeNoticeLine, which escapes it.
    const std::string from =
        requester.remoteAddress.empty() ? "an unknown address" : requester.remoteAddress;
    return "only an administrator may change the index, and this request comes from " + from;
}
