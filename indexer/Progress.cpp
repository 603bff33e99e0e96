/*
 * Prints the progress of an import or a crawl line by line, one class as HTML on standard output,
 * the other as plain text split between standard output and standard error. Reports that count as
 * failures also set the flag behind failed(). The lines for added and updated pages are read back
 * later: when StoreRun rolls a transaction back, it hands the text it held from std::cout to
 * rolledBack, which finds those lines by their opening words and names each page as not stored
 * instead.
 */
#include "indexer/Progress.h"

#include <iostream>

#include "front/Html.h"
#include "util/Text.h"

namespace {

// pageAdded and pageUpdated print these and rolledBack looks for them, so both must use the same
// constants: a line worded differently would pass through a rollback still saying that its page
// was added.
const char kHtmlAdded[] = "<font color=\"green\">Adding page ";
const char kHtmlUpdated[] = "<font color=\"blue\">Updating page ";
const char kTextAdded[] = "Adding page ";
const char kTextUpdated[] = "Updating page ";

// 4 pages in 10 seconds give 2.5.
double secondsPerPage(int64_t pages, double seconds) {
    // With no page added the average would be 0/0; it is shown as 0.
    return pages > 0 ? seconds / static_cast<double>(pages) : 0.0;
}

// Calls `each` with every line of `lines` (line feed kept) and, for one that names a page as
// added or updated after one of `prefixes`, the page's address; "" for other lines.
template <typename Each>
void forEachLine(const std::string& lines, const char* const (&prefixes)[2],
                 const std::string& close, Each each) {
    size_t begin = 0;
    while (begin < lines.size()) {
        size_t end = lines.find('\n', begin);
        // One past the line feed, so that a line can be written back unchanged; a last line
        // without one runs to the end.
        end = end == std::string::npos ? lines.size() : end + 1;
        const std::string line = lines.substr(begin, end - begin);
        std::string address;
        for (const std::string prefix : prefixes) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                // For "Adding page a.org" with a line feed as close, the prefix has 12 bytes and
                // stop is 17, so the 5 bytes "a.org" are taken. When close is missing, stop is
                // npos and substr takes the rest of the line.
                const size_t stop = line.find(close, prefix.size());
                address = line.substr(prefix.size(), stop - prefix.size());
                break;
            }
        }
        each(line, address);
        begin = end;
    }
}

}  // namespace

void HtmlProgress::pageAdded(const std::string& address) {
    std::cout << kHtmlAdded << htmlEscape(address) << "</font><br>" << std::endl;
}

void HtmlProgress::pageUpdated(const std::string& address) {
    std::cout << kHtmlUpdated << htmlEscape(address) << "</font><br>" << std::endl;
}

// Differs from warning only in the flag: the line looks the same, but failed() is true from here
// on.
void HtmlProgress::problem(const std::string& text) {
    anyFailure = true;
    std::cout << "<font color=\"red\">" << htmlEscape(text) << "</font><br>" << std::endl;
}

void HtmlProgress::warning(const std::string& text) {
    std::cout << "<font color=\"red\">" << htmlEscape(text) << "</font><br>" << std::endl;
}

void HtmlProgress::fileNotOpened(const std::string& path) {
    anyFailure = true;
    std::cout << htmlEscape(path) << " failed to open" << std::endl;
}

void HtmlProgress::listNotFound(const std::string& path) {
    anyFailure = true;
    std::cout << "The file (\"" << htmlEscape(path) << "\") was not found." << std::endl;
}

void HtmlProgress::stopped(const std::string& why) {
    anyFailure = true;
    std::cout << "<font size=5 color=red>" << htmlEscape(why) << "</font><br>" << std::endl;
}

void HtmlProgress::added(int64_t pages, double seconds) {
    std::cout << "<font size=5 color=red>Added " << pages << " Pages in " << seconds << " seconds ~"
              << secondsPerPage(pages, seconds) << " seconds a page.</font>" << std::endl;
}

void HtmlProgress::crawlStarted(const std::string& url, uint32_t pages) {
    std::cout << "<font size=5 color=Green>Crawling from " << htmlEscape(url) << " and looking for "
              << pages << " other pages</font><br>" << std::endl;
}

void HtmlProgress::notEnoughPages(uint32_t added) {
    std::cout << "<h1>Not enough pages found so I stopped after adding " << added << " pages!</h1>"
              << std::endl;
}

// The crawl page has no line for an address that gave nothing.
void HtmlProgress::pageNotFetched(const std::string& /*address*/, const std::string& /*why*/) {}

void HtmlProgress::note(const std::string& text) {
    std::cout << htmlEscape(text) << "<br>" << std::endl;
}

// std::cout must have its own buffer back by now, as StoreRun::release sees to, or these lines
// would be held again. why goes out unescaped and directly after the address, so it brings its own
// leading space.
void HtmlProgress::rolledBack(const std::string& lines, const std::string& why) {
    const char* const prefixes[2] = {kHtmlAdded, kHtmlUpdated};
    forEachLine(lines, prefixes, "</font>", [&](const std::string& line, const std::string& shown) {
        if (shown.empty()) {
            std::cout << line;
            return;
        }
        anyFailure = true;
        // The address is escaped already, as the held line has it.
        std::cout << "<font color=\"red\">" << shown << why << "</font><br>\n";
    });
    // The lines above end without a flush; this one sends them all.
    std::cout << std::flush;
}

void TextProgress::pageAdded(const std::string& address) {
    std::cout << kTextAdded << printableText(address) << std::endl;
}

void TextProgress::pageUpdated(const std::string& address) {
    std::cout << kTextUpdated << printableText(address) << std::endl;
}

// StoreRun holds back only std::cout, so this line appears at once, ahead of held page lines, and
// is not among those given to rolledBack.
void TextProgress::problem(const std::string& text) {
    anyFailure = true;
    std::cerr << printableText(text) << std::endl;
}

void TextProgress::warning(const std::string& text) {
    std::cerr << printableText(text) << std::endl;
}

void TextProgress::fileNotOpened(const std::string& path) {
    anyFailure = true;
    std::cerr << printableText(path) << " failed to open" << std::endl;
}

void TextProgress::listNotFound(const std::string& path) {
    anyFailure = true;
    std::cerr << "The file \"" << printableText(path) << "\" was not found." << std::endl;
}

void TextProgress::stopped(const std::string& why) {
    anyFailure = true;
    std::cerr << printableText(why) << std::endl;
}

void TextProgress::added(int64_t pages, double seconds) {
    std::cout << "Added " << pages << " pages in " << seconds << " seconds, "
              << secondsPerPage(pages, seconds) << " seconds a page." << std::endl;
}

void TextProgress::crawlStarted(const std::string& url, uint32_t pages) {
    std::cout << "Crawling from " << printableText(url) << " and looking for " << pages
              << " other pages" << std::endl;
}

void TextProgress::notEnoughPages(uint32_t added) {
    std::cout << "Not enough pages found: stopped after adding " << added << " pages." << std::endl;
}

void TextProgress::pageNotFetched(const std::string& address, const std::string& why) {
    std::cerr << printableText(address) << " not fetched: " << printableText(why) << std::endl;
}

void TextProgress::note(const std::string& text) { std::cout << printableText(text) << std::endl; }

// Lines that name no page go to standard output, where they were first written; pages that were
// lost move to standard error. Their addresses passed through printableText when the line was
// made, so that is not repeated.
void TextProgress::rolledBack(const std::string& lines, const std::string& why) {
    const char* const prefixes[2] = {kTextAdded, kTextUpdated};
    forEachLine(lines, prefixes, "\n", [&](const std::string& line, const std::string& shown) {
        if (shown.empty()) {
            std::cout << line;
            return;
        }
        anyFailure = true;
        std::cerr << shown << why << std::endl;
    });
    std::cout << std::flush;
}
