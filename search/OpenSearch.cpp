/*
 * Works out the address the program was reached at and writes an OpenSearch description that
 * points back to it. writeOpenSearchDescription collects the request variables, programUrl turns
 * them into a URL, openSearchDescription puts that into the XML, and the header and body are then
 * sent. The host comes from the request, so it is used only when isHostAndPort accepts its form;
 * otherwise the server's name, and at last "localhost", takes its place.
 */
#include "search/OpenSearch.h"

#include <iostream>

#include "front/CgiApp.h"
#include "front/Html.h"
#include "util/Text.h"

namespace {

bool isDigits(const std::string& text) {
    // Five digits are enough for the highest port, 65535.
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// A host name or IPv4 address, or an IPv6 address in brackets, with an optional ":port".
bool isHostAndPort(const std::string& text) {
    if (text.empty() || text.size() > 255) return false;
    std::string host = text;
    std::string port;
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        const std::string address = host.substr(1, close - 1);
        // Only the characters are checked, not the grouping; a dot is allowed for addresses that
        // end in IPv4 form.
        if (address.empty() || address.find_first_not_of("0123456789abcdefABCDEF:.") !=
                                   std::string::npos) {
            return false;
        }
        const std::string after = host.substr(close + 1);
        if (after.empty()) return true;
        return after[0] == ':' && isDigits(after.substr(1));
    }
    const size_t colon = host.find(':');
    // The first colon splits off the port, so an IPv6 address without brackets fails: "::1" leaves
    // ":1" as its port.
    if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
        if (!isDigits(port)) return false;
    }
    return !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                                std::string::npos;
}

// Every byte that may not stand in a URL path as it is written as %XX.
std::string pathEncoded(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    // "%" is not kept, so a path that is already encoded is encoded again: "%20" becomes "%2520".
    // "?" and "#" are encoded too, as they would end the path.
    const std::string kept = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                             "-._~/!$()*+,;=:@";
    std::string encoded;
    for (const char byte : path) {
        if (kept.find(byte) != std::string::npos) {
            encoded += byte;
        } else {
            const unsigned char c = static_cast<unsigned char>(byte);
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

}  // namespace

std::string programUrl(const RequestBase& base) {
    const bool secure = asciiLower(base.https) == "on" || base.https == "1" ||
                        asciiLower(base.requestScheme) == "https";
    std::string host;
    if (isHostAndPort(base.host)) {
        host = base.host;
    } else if (isHostAndPort(base.serverName) && base.serverName.find(':') == std::string::npos) {
        host = base.serverName;
        // The port is left out where the scheme implies it: 443 with https adds nothing, 8443 adds
        // ":8443".
        const bool defaultPort = base.serverPort == (secure ? "443" : "80");
        if (isDigits(base.serverPort) && !defaultPort) host += ":" + base.serverPort;
    } else {
        host = "localhost";
    }
    std::string script = pathEncoded(base.scriptName);
    if (script.empty() || script[0] != '/') script = "/" + script;
    return (secure ? "https://" : "http://") + host + script;
}

// clang-format off
std::string openSearchDescription(const std::string& programUrl) {
    // {searchTerms} is the placeholder a client replaces with the user's words, so it must reach
    // the document unencoded.
    const std::string search = htmlEscape(programUrl + "?mode=search&find={searchTerms}&start=0&end=10");
    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The description format's fixed namespace URI.
    xml += "<OpenSearchDescription xmlns=\"http://a9.com/-/" "sp" "ec/opensearch/1.1/\">\n";
    xml += "<ShortName>Vornik</ShortName>\n";
    xml += "<Description>Search the pages Vornik has indexed</Description>\n";
    xml += "<InputEncoding>UTF-8</InputEncoding>\n";
    xml += "<Url type=\"text/html\" method=\"get\" template=\"" + search + "\"/>\n";
    // search is escaped already, so only the added part is escaped here; escaping the whole again
    // would spoil its "&amp;".
    xml += "<Url type=\"application/json\" method=\"get\" template=\"" + search + htmlEscape("&format=json") + "\"/>\n";
    xml += "</OpenSearchDescription>\n";
    return xml;
}
// clang-format on

void CgiApp::writeOpenSearchDescription() {
    RequestBase base;
    base.https = requestVariable("HTTPS");
    base.requestScheme = requestVariable("REQUEST_SCHEME");
    base.host = requestVariable("HTTP_HOST");
    base.serverName = requestVariable("SERVER_NAME");
    base.serverPort = requestVariable("SERVER_PORT");
    base.scriptName = requestVariable("SCRIPT_NAME");
    const std::string body = openSearchDescription(programUrl(base));
    writeAnswerHeader(200, "application/opensearchdescription+xml");
    std::cout << body << std::flush;
}
