#pragma once

#include <string>

// What a request tells about who sends it, as the web server passes it on ("" when absent).
struct Requester {
    std::string remoteUser;     // REMOTE_USER: set when the web server authenticated the user
    std::string remoteAddress;  // REMOTE_ADDR
    std::string fetchSite;      // HTTP_SEC_FETCH_SITE
    std::string origin;         // HTTP_ORIGIN
    std::string referer;        // HTTP_REFERER
    std::string host;           // HTTP_HOST
};

// Whether address (IPv4 or IPv6 text; an IPv4-mapped IPv6 address counts as its IPv4 address)
// lies in one of the addresses or CIDR ranges of list, which are separated by blanks or commas.
// "none", an empty list and entries that are not addresses match nothing.
bool addressInList(const std::string& address, const std::string& list);

// Why the requester may not change the index, as one sentence; "" when it may. Only an
// administrator may (a user the web server authenticated, or a remote address in adminFrom), and
// never through a cross-site request: Sec-Fetch-Site "cross-site", or an Origin or Referer that
// does not name the request's own Host.
std::string changeRefusal(const Requester& requester, const std::string& adminFrom);
