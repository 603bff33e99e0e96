#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most of a robots.txt that is read; the rest is left out.
constexpr size_t kRobotsBytes = 500 * 1024;

// What one host's robots.txt lets one crawler fetch, by the robots exclusion standard (RFC 9309).
class RobotsRules {
public:
    // Allows everything: what a missing or unreachable robots.txt means.
    RobotsRules() = default;
    // The rules of the groups of text whose user-agent is agent (a product token, compared
    // without regard to case), or else of the groups for "*"; all of those groups taken together.
    RobotsRules(const std::string& text, const std::string& agent);
    // Allows nothing: what a server error on robots.txt means.
    static RobotsRules disallowingAll();

    // Whether a request path (from its "/", query included) may be fetched: the longest matching
    // pattern decides, an allow winning a tie; no match allows. "/robots.txt" is always allowed.
    bool allows(const std::string& path) const;

    // The addresses of its Sitemap lines, in order, whatever group they stand in.
    const std::vector<std::string>& sitemaps() const { return sitemapUrls; }

private:
    struct Rule {
        bool allow;
        std::string pattern;  // "*" matches any run of bytes; a final "$" anchors the end
    };
    std::vector<Rule> rules;
    std::vector<std::string> sitemapUrls;
};
