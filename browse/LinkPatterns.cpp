#include "browse/LinkPatterns.h"

std::vector<std::string> linkPatterns(const std::string& url) {
    if (url.find("index.html") == std::string::npos && url.find("index.php") == std::string::npos) {
        // The store cuts "index.html" and "index.php" off a page's own address but not off the
        // links it records, so a directory page is linked to under those names as well.
        if (!url.empty() && url.back() == '/') {
            return {url + ";", url + "index.html;", url + "index.php;"};
        }
        return {url + ";"};
    }
    const size_t slash = url.rfind('/');
    // A url always holds "/" after "http://"; without one the directory forms are empty.
    const std::string directory = slash == std::string::npos ? "" : url.substr(0, slash + 1);
    const std::string bare = slash == std::string::npos ? "" : url.substr(0, slash);
    return {url + ";", directory + ";", directory + "index.php;", bare + ";"};
}

std::string escapeLikePattern(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::vector<std::string> splitReferers(const std::string& referers) {
    std::vector<std::string> addresses;
    size_t begin = 0;
    do {
        const size_t end = referers.find(';', begin);
        if (end == std::string::npos) {
            addresses.push_back(referers.substr(begin));
            break;
        }
        addresses.push_back(referers.substr(begin, end - begin));
        begin = end + 1;
    } while (begin < referers.size());
    return addresses;
}
