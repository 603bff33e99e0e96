#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <vector>

#include "db/ChangeLock.h"
#include "db/Settings.h"
#include "front/CgiApp.h"
#include "front/CommandLine.h"
#include "front/Html.h"
#include "front/Stopwatch.h"
#include "indexer/Indexer.h"
#include "indexer/PageScanner.h"
#include "indexer/ReadableText.h"
#include "indexer/StoreRun.h"

namespace {

// A batch holds the tables for at most this many pages, or about this much page text: where it
// changes stored rows, searches wait for it.
const size_t kBatchPages = 20;
const size_t kBatchBytes = 1 << 20;

// One line of the list: its file's path, and the page scanned from it unless it could not be read.
struct ListedPage {
    std::string pagePath;
    std::optional<ScannedPage> page;
};

// Reads and scans the files of the next list lines, a batch of them; empty at the list's end.
std::vector<ListedPage> readBatch(std::istream& list, const std::string& directory,
                                  const WordTable* commonWords) {
    std::vector<ListedPage> batch;
    size_t bytes = 0;
    std::string line;
    std::string pageText;
    std::string original;
    const bool keepText = processSettings().excerpts;
    while (batch.size() < kBatchPages && bytes < kBatchBytes && std::getline(list, line)) {
        // A list written on another system ends its lines with a carriage return as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        ListedPage listed{directory + line, std::nullopt};
        pageText.clear();
        original.clear();
        if (readLowerCasedFile(listed.pagePath, pageText, keepText ? &original : nullptr)) {
            listed.page = scanPage(line, pageText, commonWords);
            if (keepText) listed.page->readable = readableText(original);
            bytes += pageText.size();
        }
        batch.push_back(std::move(listed));
    }
    return batch;
}

}  // namespace

void Indexer::importPages(const std::string& listFileName, ImportMode mode) {
    updateExisting = mode == ImportMode::UpdateExisting;
    const std::string& directory = processSettings().importDirectory;
    const std::string listPath = directory + listFileName;
    std::ifstream list;
    if (isRegularFile(listPath)) list.open(listPath);
    if (!list.is_open()) {
        progress.listNotFound(listPath);
        return;
    }

    Stopwatch stopwatch;
    stopwatch.start();
    int32_t counter = 0;
    // The next batch is read and scanned while this one is stored; only this thread writes the
    // page and uses the connection, and the reading thread alone touches the list.
    auto readNext = [&list, &directory, this] {
        return std::async(std::launch::async, readBatch, std::ref(list), std::cref(directory),
                          &commonWords);
    };
    std::future<std::vector<ListedPage>> next = readNext();
    while (!mustStop()) {
        const std::vector<ListedPage> batch = next.get();
        if (batch.empty()) break;
        next = readNext();
        // Without lookups a batch only appends rows (and takes out only rows it appended). Such a
        // bulk load commits a batch at a time; a list of pages to update shows each one as soon
        // as it is in.
        const TableLock::Writes writes =
            updateExisting ? TableLock::Writes::AnyChange : TableLock::Writes::AppendOnly;
        const StoreRun::Commit commit =
            updateExisting ? StoreRun::Commit::EachPage : StoreRun::Commit::AtFinish;
        std::optional<StoreRun> run;
        run.emplace(*this, writes, commit);
        for (const ListedPage& listed : batch) {
            if (mustStop()) break;
            if (runLost) {
                // The rest of the batch goes into a run of its own.
                counter += static_cast<int32_t>(run->finish());
                run.emplace(*this, writes, commit);
            }
            if (!listed.page) {
                progress.fileNotOpened(listed.pagePath);
                continue;
            }
            // Counted only when the page and its words are stored, and their run committed.
            if (storePage(*listed.page) != 0) run->pageStored();
        }
        counter += static_cast<int32_t>(run->finish());
    }
    writeStopLine();
    stopwatch.stop();
    writeAddedLine(counter, stopwatch.seconds());
}

void CgiApp::writeImportPage(std::string rest) {
    writePageHead("Vornik Import", LinkStyle::BrowserDefault, HeadEnd::SameLine);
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
        indexer.importPages("table_large.txt", Indexer::ImportMode::AppendOnly);
    } else {
        indexer.importPages("table_small.txt", Indexer::ImportMode::UpdateExisting);
    }
    writePageTail();
}

int runImportCommand(bool large) {
    TextProgress progress;
    Indexer indexer(progress);
    if (!indexer.connection->connected()) return commandFailed("cannot connect to the database");
    const ChangeLock lock(*indexer.connection);
    if (const int status = commandLockStatus(lock)) return status;
    indexer.loadCommonWords("commonwords.html");
    if (large) {
        indexer.importPages("table_large.txt", Indexer::ImportMode::AppendOnly);
    } else {
        indexer.importPages("table_small.txt", Indexer::ImportMode::UpdateExisting);
    }
    return progress.failed() ? kCommandFailed : kCommandDone;
}
