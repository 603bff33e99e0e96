#include "indexer/PageScanner.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace {

const char kScheme[] = "http://";
const size_t kSchemeLength = 7;
const char kSecureScheme[] = "https://";
const size_t kTagLimit = 8;

bool isLetter(char c) {
    return c >= 'a' && c <= 'z';
}

// A tab or a line end ends a word just as a space does, so the words on either side of it stay
// findable.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The single pass over one page: the flags and buffers of the state machine.
class Scanner {
public:
    Scanner(ScannedPage& page, std::string root, std::string base)
        : page(page), root(std::move(root)), base(std::move(base)) {}

    void scan(const std::string& pageText);

private:
    void endWord();
    void readTagCharacter(char c);
    void finishLink();
    template <size_t N>
    bool tagIs(const char (&text)[N]) const {
        return tagLength == N - 1 && std::memcmp(tag, text, N - 1) == 0;
    }
    std::string resolve(const std::string& target) const;

    ScannedPage& page;
    const std::string root;  // scheme + address up to its first "/"
    const std::string base;  // scheme + address up to its last "/"
    std::string word;
    // Markup read since the last "<" or ">"; it never holds more than 8 characters, so a
    // fixed buffer spares a string append for every character of markup.
    char tag[kTagLimit] = {};
    size_t tagLength = 0;
    std::string title;
    std::string href;
    bool inTag = false;
    bool inStyle = false;
    bool inEntity = false;
    bool inTitle = false;
    bool inHref = false;
    bool quoteSeen = false;
};

void Scanner::scan(const std::string& pageText) {
    for (const char c : pageText) {
        bool isText = true;
        if (c == '>') {
            tagLength = 0;
            inTag = false;
            inEntity = false;
        } else if (inTag) {
            isText = false;
        }

        bool isMarkup = true;
        if (isText && !inStyle) {
            if (isLetter(c)) {
                word += c;
                isMarkup = false;
            } else if (isSpace(c)) {
                if (!word.empty()) {
                    endWord();
                    inEntity = false;
                }
                isMarkup = false;
            }
        }

        if (isMarkup) {
            if (c == '<') {
                inTag = true;
                if (!word.empty()) endWord();
                tagLength = 0;
                inEntity = false;
            } else if (c == '&') {
                if (!word.empty()) endWord();
                tagLength = 0;
                inEntity = true;
            } else if (c == ';' && inEntity) {
                inEntity = false;
                word.clear();  // an entity's name is not a word
            }
            if (inTag || c == '>') readTagCharacter(c);
        }

        if (inTitle) title += c;
        if (inHref) href += c;
    }
    if (!word.empty()) endWord();

    // title holds the "e" of "<title", the rest of the opening tag, the title text and
    // "</titl". Shorter leftovers come out as substr gives them: 3 to 7 characters lose only
    // the first 2, exactly 8 leave an empty name.
    if (title.size() > 2) {
        const size_t length = title.size() >= 8 ? title.size() - 8 : std::string::npos;
        page.name = title.substr(2, length);
    } else {
        page.name = page.address;
    }
}

void Scanner::endWord() {
    page.text += ' ';
    page.text += word;
    page.words.add(word);
    word.clear();
}

void Scanner::readTagCharacter(char c) {
    tag[tagLength++] = c;
    if (tagIs("<style")) inStyle = true;
    if (tagIs("</style")) inStyle = false;
    if (tagIs("<title")) inTitle = true;
    if (tagIs("</title")) inTitle = false;
    if (inHref && c == '"') {
        if (quoteSeen) {
            finishLink();
        } else {
            quoteSeen = true;
        }
    }
    if (tagIs("<a href=")) inHref = true;
    if (tagLength >= kTagLimit || c == '>') tagLength = 0;
}

void Scanner::finishLink() {
    inHref = false;
    for (char& c : href) {
        if (c == '<' || c == '>') c = '.';
    }
    // href starts with the "=" and the opening quote collected before the address.
    if (href.size() > 2) {
        const std::string target = href.substr(2);
        if (target[0] != '#' && target.find("mailto:") == std::string::npos) {
            page.links.add(resolve(target));
        }
    }
    href.clear();
    quoteSeen = false;
}

std::string Scanner::resolve(const std::string& target) const {
    if (target.find(kScheme) != std::string::npos) return target;
    // Only at the start: "/go?to=https://x" is a path of this site.
    if (target.compare(0, sizeof kSecureScheme - 1, kSecureScheme) == 0) return target;
    if (target[0] == '/') return root + target.substr(1);
    return base + target;
}

}  // namespace

ScannedPage scanPage(const std::string& address, const std::string& pageText,
                     const WordTable* commonWords) {
    ScannedPage page;
    // An https address keeps its scheme, and its relative links resolve to https.
    const bool secure = address.compare(0, sizeof kSecureScheme - 1, kSecureScheme) == 0;
    const std::string scheme = secure ? kSecureScheme : kScheme;
    if (secure) {
        page.address = address;
    } else {
        page.address = address.find(kScheme) != std::string::npos ? address.substr(kSchemeLength)
                                                                   : address;
    }
    const std::string hostAndPath = secure ? address.substr(scheme.size()) : page.address;
    const size_t firstSlash = hostAndPath.find('/');
    std::string root;
    std::string base;
    if (firstSlash == std::string::npos) {
        root = scheme + hostAndPath + "/";
        base = root;
    } else {
        root = scheme + hostAndPath.substr(0, firstSlash + 1);
        base = scheme + hostAndPath.substr(0, hostAndPath.rfind('/') + 1);
    }
    page.words.commonTable = commonWords;
    page.words.add("g");
    page.text.reserve(pageText.size() / 2);
    Scanner scanner(page, std::move(root), std::move(base));
    scanner.scan(pageText);
    return page;
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool readLowerCasedFile(const std::string& path, std::string& text, std::string* original) {
    if (!isRegularFile(path)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    char buffer[1 << 16];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        const auto count = static_cast<size_t>(file.gcount());
        if (original != nullptr) original->append(buffer, count);
        for (size_t i = 0; i < count; ++i) {
            if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] += 'a' - 'A';
        }
        text.append(buffer, count);
    }
    return !file.bad();
}
