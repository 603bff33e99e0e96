#include "crawler/Robots.h"

#include "util/Text.h"

namespace {

// The product token at the start of a user-agent value: letters, "_" and "-".
std::string productToken(const std::string& value) {
    size_t end = 0;
    while (end < value.size() && ((value[end] >= 'a' && value[end] <= 'z') ||
                                  (value[end] >= 'A' && value[end] <= 'Z') || value[end] == '_' ||
                                  value[end] == '-')) {
        ++end;
    }
    return asciiLower(value.substr(0, end));
}

// Whether pattern matches the start of path (all of it with a final "$"). A failed "*" resumes
// one byte further on, so the work stays within pattern length times path length.
bool patternMatches(std::string pattern, const std::string& path) {
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.pop_back();
    size_t p = 0;
    size_t s = 0;
    size_t starAt = std::string::npos;
    size_t resumeAt = 0;
    for (;;) {
        if (p == pattern.size()) {
            if (!anchored || s == path.size()) return true;
        } else if (pattern[p] == '*') {
            starAt = p++;
            resumeAt = s;
            continue;
        } else if (s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
            continue;
        }
        if (starAt == std::string::npos || resumeAt >= path.size()) return false;
        p = starAt + 1;
        s = ++resumeAt;
    }
}

}  // namespace

RobotsRules::RobotsRules(const std::string& text, const std::string& agent) {
    const std::string wanted = asciiLower(agent);
    std::vector<Rule> ownRules;
    std::vector<Rule> anyRules;
    bool ownGroupSeen = false;
    bool forOwn = false;
    bool forAny = false;
    bool agentLines = false;  // the last record was a user-agent: the group is still gathering
    const std::string read = text.substr(0, kRobotsBytes);
    size_t begin = 0;
    while (begin < read.size()) {
        size_t end = read.find('\n', begin);
        if (end == std::string::npos) end = read.size();
        std::string line = read.substr(begin, end - begin);
        begin = end + 1;
        line = line.substr(0, line.find('#'));
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = asciiLower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (key == "user-agent") {
            if (!agentLines) forOwn = forAny = false;
            agentLines = true;
            if (value == "*") forAny = true;
            if (!value.empty() && productToken(value) == wanted) {
                forOwn = true;
                ownGroupSeen = true;
            }
        } else if (key == "sitemap") {
            // Not part of any group: a user-agent line after it still adds to the same group.
            if (!value.empty()) sitemapUrls.push_back(value);
        } else if (key == "allow" || key == "disallow") {
            agentLines = false;
            // An empty value is no rule: "Disallow:" allows everything.
            if (value.empty()) continue;
            const Rule rule{key == "allow", value};
            if (forOwn) ownRules.push_back(rule);
            if (forAny) anyRules.push_back(rule);
        }
    }
    rules = ownGroupSeen ? ownRules : anyRules;
}

RobotsRules RobotsRules::disallowingAll() {
    RobotsRules all;
    all.rules.push_back({false, "/"});
    return all;
}

bool RobotsRules::allows(const std::string& path) const {
    if (path == "/robots.txt") return true;
    bool allowed = true;
    size_t longest = 0;
    bool matched = false;
    for (const Rule& rule : rules) {
        if (!patternMatches(rule.pattern, path)) continue;
        if (!matched || rule.pattern.size() > longest ||
            (rule.pattern.size() == longest && rule.allow)) {
            allowed = rule.allow;
            longest = rule.pattern.size();
            matched = true;
        }
    }
    return allowed;
}
