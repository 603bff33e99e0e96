#pragma once

#include <string>

// Where the program is reached, as the request names it.
struct RequestBase {
    std::string https;          // HTTPS: "on" (any case) or "1" when the request came by TLS
    std::string requestScheme;  // REQUEST_SCHEME
    std::string host;           // HTTP_HOST
    std::string serverName;     // SERVER_NAME
    std::string serverPort;     // SERVER_PORT
    std::string scriptName;     // SCRIPT_NAME
};

// "scheme://host/script" of the program for the request. A Host header that is not a host name,
// an IPv4 or bracketed IPv6 address with an optional port gives way to SERVER_NAME (and
// SERVER_PORT), then to "localhost"; bytes of the script name outside a URL path are
// percent-encoded. So the result is a plain URL whatever a client sends; it is not escaped.
std::string programUrl(const RequestBase& base);

// The OpenSearch description document for the program at programUrl, escaped for XML.
std::string openSearchDescription(const std::string& programUrl);
