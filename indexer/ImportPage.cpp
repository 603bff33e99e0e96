#include <fstream>
#include <iostream>

#include "db/DbSettings.h"
#include "front/CgiApp.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "indexer/Indexer.h"

namespace {

const size_t kReadChunk = 1 << 16;

// Reads the whole file lower-cased (only "A" to "Z" change). False when it cannot be read,
// as for a directory.
bool readLowerCased(std::ifstream& file, std::string& text) {
    char buffer[kReadChunk];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        const auto count = static_cast<size_t>(file.gcount());
        for (size_t i = 0; i < count; ++i) {
            if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] += 'a' - 'A';
        }
        text.append(buffer, count);
    }
    return !file.bad();
}

}  // namespace

void Indexer::importPages(const std::string& listFileName, bool update) {
    updateExisting = update;
    const std::string& directory = dbSettings().importDirectory;
    const std::string listPath = directory + listFileName;
    std::ifstream list(listPath);
    if (!list) {
        std::cout << "The file (\"" << htmlEscape(listPath) << "\") was not found." << std::endl;
        return;
    }

    Stopwatch stopwatch;
    stopwatch.start();
    int32_t counter = 0;
    std::string line;
    std::string pageText;
    while (std::getline(list, line)) {
        if (line.empty()) continue;
        const std::string pagePath = directory + line;
        std::ifstream page(pagePath);
        pageText.clear();
        if (!page || !readLowerCased(page, pageText)) {
            std::cout << htmlEscape(pagePath) << " failed to open" << std::endl;
            continue;
        }
        indexPage(line, pageText);
        ++counter;
    }
    stopwatch.stop();

    const double seconds = stopwatch.seconds();
    // With no page counted the average would be 0/0; it is shown as 0.
    const double secondsPerPage = counter > 0 ? seconds / counter : 0.0;
    std::cout << "<font size=5 color=red>Added " << counter << " Pages in " << seconds
              << " seconds ~" << secondsPerPage << " seconds a page.</font>" << std::endl;
}

void CgiApp::writeImportPage(std::string rest) {
    writePageHead("Vornik Import", false, false);
    // clang-format off
    std::cout << R"(<p align="center"><a href="vornik.exe"><img border="0" src="vornikLogo.png" width="255" height="158"></a></p>)" << std::endl;
    // clang-format on
    Indexer indexer;
    indexer.loadCommonWords("commonwords.html");
    if (rest == "&size=large") {
        indexer.importPages("table_large.txt", false);
    } else {
        indexer.importPages("table_small.txt", true);
    }
    writePageTail();
}
