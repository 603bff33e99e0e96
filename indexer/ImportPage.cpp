#include <fstream>
#include <iostream>

#include "db/ChangeLock.h"
#include "db/DbSettings.h"
#include "front/CgiApp.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "indexer/Indexer.h"
#include "indexer/PageScanner.h"

void Indexer::importPages(const std::string& listFileName, bool update) {
    updateExisting = update;
    const std::string& directory = dbSettings().importDirectory;
    const std::string listPath = directory + listFileName;
    std::ifstream list;
    if (isRegularFile(listPath)) list.open(listPath);
    if (!list.is_open()) {
        std::cout << "The file (\"" << htmlEscape(listPath) << "\") was not found." << std::endl;
        return;
    }

    Stopwatch stopwatch;
    stopwatch.start();
    int32_t counter = 0;
    std::string line;
    std::string pageText;
    while (!connectionLost && std::getline(list, line)) {
        // A list written on another system ends its lines with a carriage return as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string pagePath = directory + line;
        pageText.clear();
        if (!readLowerCasedFile(pagePath, pageText)) {
            std::cout << htmlEscape(pagePath) << " failed to open" << std::endl;
            continue;
        }
        // Counted only when the page and its words are stored.
        if (indexPage(line, pageText) != 0) ++counter;
    }
    if (connectionLost) writeConnectionLostLine();
    stopwatch.stop();

    const double seconds = stopwatch.seconds();
    // With no page counted the average would be 0/0; it is shown as 0.
    const double secondsPerPage = counter > 0 ? seconds / counter : 0.0;
    std::cout << "<font size=5 color=red>Added " << counter << " Pages in " << seconds
              << " seconds ~" << secondsPerPage << " seconds a page.</font>" << std::endl;
}

void CgiApp::writeImportPage(std::string rest) {
    writePageHead("Vornik Import", false, false);
    writeLogoLine();
    Indexer indexer;
    const ChangeLock lock(*indexer.connection);
    if (lock.busy()) {
        writeNoticeLine(lock.refusal());
        writePageTail();
        return;
    }
    indexer.loadCommonWords("commonwords.html");
    if (rest == "&size=large") {
        indexer.importPages("table_large.txt", false);
    } else {
        indexer.importPages("table_small.txt", true);
    }
    writePageTail();
}
