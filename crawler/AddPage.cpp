/*
 * Starts crawls for two kinds of caller: the browser, through a form and its post, and the command
 * line, through functions that return an exit status. Each path builds an Indexer first, takes the
 * ChangeLock on that indexer's own connection, and crawls only when the lock was granted. Being
 * declared after the indexer, the lock is released before the connection's owner goes away.
 */
#include <iostream>

#include "crawler/PageCount.h"
#include "db/ChangeLock.h"
#include "db/Settings.h"
#include "front/CgiApp.h"
#include "front/CommandLine.h"
#include "front/Html.h"
#include "indexer/Indexer.h"

namespace {

// The order of the inputs matters: writeAddPage reads the post by position, the base URL as entry
// 0 and the page count as entry 1, so a field placed before or between them would shift both.
void writeAddPageForm() {
    // clang-format off
    std::cout << R"(<form method="POST" action="vornik.exe?mode=addpage">)" << std::endl;
    std::cout << R"(<table border="0" width="100%" id="addPage">)" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td width=\"42%\">" << std::endl;
    std::cout << "\t\t<p align=\"center\">" << std::endl;
    std::cout << "\t\t<a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"255\" height=\"158\"></a></td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td width=\"42%\">" << std::endl;
    std::cout << "\t\t<p align=\"center\"><font face=\"Comic Sans MS\" size=\"5\">Add/Update Page</font></td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td width=\"42%\">" << std::endl;
    std::cout << "\t\t<p align=\"center\">Base URL: <input type=\"text\" name=\"urltopage\" size=\"64\"></td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td width=\"42%\">" << std::endl;
    std::cout << "\t\t<p align=\"center\">Number of Pages to crawl:" << std::endl;
    std::cout << "\t\t<input type=\"text\" name=\"pages\" size=\"20\"></td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "\t<tr>" << std::endl;
    std::cout << "\t\t<td width=\"42%\">" << std::endl;
    std::cout << "\t\t<p align=\"center\"><input type=\"submit\" value=\"Search\" name=\"search\"></td>" << std::endl;
    std::cout << "\t</tr>" << std::endl;
    std::cout << "</table>" << std::endl;
    std::cout << "</form>" << std::endl;
    // clang-format on
}

}  // namespace

void CgiApp::writeAddPage(std::string /*rest*/) {
    // Entry 0 is "addpage" on the options panel's link and the base URL on the form's post. A
    // request without any entry (an empty post) gets the form.
    if (formEntryCount() == 0 || formValue(0) == "addpage") {
        writePageHead("Vornik Version->Add Page", LinkStyle::AllBlue, HeadEnd::LineBreak);
        writeAddPageForm();
        writePageTail();
        return;
    }
    // Kept as it was typed, because the crawl needs the real address; only the copy shown in the
    // page head is escaped.
    const std::string baseUrl = formValue(0);
    writePageHead("Vornik Version->Adding Page : " + htmlEscape(baseUrl), LinkStyle::AllBlue,
                  HeadEnd::LineBreak);
    // clang-format off
    std::cout << "\t\t<p align=\"center\">" << std::endl;
    std::cout << "\t\t<a href=\"vornik.exe\"><img border=\"0\" src=\"vornikLogo.png\" width=\"255\" height=\"158\"></a><br>" << std::endl;
    // clang-format on
    // The count is checked before anything else runs, so that its line comes first.
    const PageCount count = readPageCount(formValue(1), processSettings().crawlMaxPages);
    if (!count.notice.empty()) writeNoticeLine(count.notice);
    Indexer indexer;
    const ChangeLock lock(*indexer.connection);
    if (lock.busy()) {
        // The page head is already out, so a refusal still ends with the tail to complete the
        // page.
        writeNoticeLine(lock.refusal());
        writePageTail();
        return;
    }
    indexer.crawl(baseUrl, count.pages);
    writePageTail();
}

// The crawl itself returns nothing, so its outcome is read from progress afterwards. For that,
// progress is declared before the indexer it is handed to and outlives it.
int runCrawlCommand(const std::string& url, uint32_t pages) {
    TextProgress progress;
    Indexer indexer(progress);
    if (!indexer.connection->connected()) return commandFailed("cannot connect to the database");
    const ChangeLock lock(*indexer.connection);
    // A status other than zero means that the lock was not granted; it becomes the command's exit
    // status and the index stays as it is.
    if (const int status = commandLockStatus(lock)) return status;
    indexer.crawl(url, pages);
    return progress.failed() ? kCommandFailed : kCommandDone;
}

int runRecrawlCommand(const RecrawlRequest& request) {
    TextProgress progress;
    Indexer indexer(progress);
    if (!indexer.connection->connected()) return commandFailed("cannot connect to the database");
    const ChangeLock lock(*indexer.connection);
    if (const int status = commandLockStatus(lock)) return status;
    // An empty host takes in the stored pages of all hosts, and an age of 0 sets no age limit.
    indexer.recrawl(request.host, request.pages, request.olderThanSeconds);
    return progress.failed() ? kCommandFailed : kCommandDone;
}
