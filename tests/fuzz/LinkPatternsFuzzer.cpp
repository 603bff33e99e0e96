// Feeds arbitrary addresses and referers texts to the link view helpers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "browse/LinkPatterns.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> patterns = linkPatterns(text);
    fuzzCheck(!patterns.empty() && patterns[0] == text + ";", "the address itself comes first");
    for (const std::string& pattern : patterns) {
        fuzzCheck(!pattern.empty() && pattern.back() == ';', "each pattern ends with ;");
    }

    // Undoing the escapes gives the text back, and no wildcard is left bare.
    const std::string escaped = escapeLikePattern(text);
    std::string unescaped;
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\') {
            fuzzCheck(i + 1 < escaped.size(), "no escape at the end");
            c = escaped[++i];
            fuzzCheck(c == '\\' || c == '%' || c == '_', "only \\ % _ are escaped");
        } else {
            fuzzCheck(c != '%' && c != '_', "no bare wildcard");
        }
        unescaped += c;
    }
    fuzzCheck(unescaped == text, "escaping keeps the text");

    // Joined with ";" the addresses give the text back, its last ";" aside.
    const std::vector<std::string> addresses = splitReferers(text);
    fuzzCheck(!addresses.empty(), "at least one entry");
    std::string joined;
    for (size_t i = 0; i < addresses.size(); ++i) {
        fuzzCheck(addresses[i].find(';') == std::string::npos, "entries hold no ;");
        joined += (i > 0 ? ";" : "") + addresses[i];
    }
    fuzzCheck(joined == text || joined + ";" == text, "the entries make up the text");
    return 0;
}
