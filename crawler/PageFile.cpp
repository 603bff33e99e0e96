#include "crawler/PageFile.h"

#include <filesystem>
#include <system_error>

#include "util/Text.h"

namespace {

const char* const kHostDomains[] = {"com", "edu", "org",  "gov",  "mil",  "tv",     "cc", "biz",
                                    "pro", "info", "aero", "name", "coop", "museum", "fm"};

// Components that could climb out of the import directory or name it again.
bool leftOut(const std::string& component) {
    return component.empty() || component == "." || component == ".." ||
           component.find('\\') != std::string::npos ||
           component.find('\0') != std::string::npos;
}

}  // namespace

std::string pageFilePath(const std::string& importDirectory, std::string url) {
    // http and https copies of one host share its directory.
    if (url.compare(0, 7, "http://") == 0) url.erase(0, 7);
    if (url.compare(0, 8, "https://") == 0) url.erase(0, 8);

    const size_t dot = url.rfind('.');
    const std::string domain = asciiLower(dot == std::string::npos ? url : url.substr(dot + 1));
    for (const char* listed : kHostDomains) {
        if (domain == listed) {
            url += "/index.html";
            break;
        }
    }

    std::string directories;
    std::string fileName;
    if (url.find('/') == std::string::npos) {
        fileName = url;
    } else {
        // The text after the last "/" is not used: every page of a directory shares one file.
        for (size_t slash = url.find('/'); slash != std::string::npos; slash = url.find('/')) {
            const std::string component = url.substr(0, slash);
            url.erase(0, slash + 1);
            if (leftOut(component)) continue;
            directories += component;
            std::error_code ignored;
            std::filesystem::create_directory(importDirectory + directories, ignored);
            directories += '/';
        }
    }
    if (leftOut(fileName)) fileName = "index.html";
    return importDirectory + directories + fileName;
}
