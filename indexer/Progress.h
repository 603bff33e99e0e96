#pragma once

#include <cstdint>
#include <string>

// Where an import, a crawl or a re-crawl reports what it does: one line per call. The web pages
// get the HTML side, the command line the text side; the code that changes the index only calls
// this interface. Texts are given raw; each side escapes them for its own output.
class Progress {
public:
    virtual ~Progress() = default;

    // A page stored as a new row, or an existing row replaced; address as the index shows it.
    virtual void pageAdded(const std::string& address) = 0;
    virtual void pageUpdated(const std::string& address) = 0;
    // Something about one page or statement that did not go as asked.
    virtual void problem(const std::string& text) = 0;
    // A file of the import directory (or a page copy) that could not be read.
    virtual void fileNotOpened(const std::string& path) = 0;
    // An import's list file that is not there.
    virtual void listNotFound(const std::string& path) = 0;
    // Why an import or a crawl stops before its end.
    virtual void stopped(const std::string& why) = 0;
    // The last line of an import or a crawl.
    virtual void added(int64_t pages, double seconds) = 0;
    virtual void crawlStarted(const std::string& url, uint32_t pages) = 0;
    virtual void notEnoughPages(uint32_t added) = 0;
    // A crawled address that gave no page to store, and why. Dead links are part of crawling, so
    // this fails nothing.
    virtual void pageNotFetched(const std::string& address, const std::string& why) = 0;
    // A line that only tells what happened.
    virtual void note(const std::string& text) = 0;
    // Something passed over that the change did not depend on (a sitemap that could not be
    // read): shown as a problem is, without failing the change.
    virtual void warning(const std::string& text) = 0;

    // Writes the lines of a transaction that was rolled back: each page they show as added or
    // updated is named with `why` instead.
    virtual void rolledBack(const std::string& lines, const std::string& why) = 0;

    // True once a problem, an unread file or a stop was reported.
    bool failed() const { return anyFailure; }

protected:
    bool anyFailure = false;
};

// The lines of the import and crawl pages, as HTML on standard output.
class HtmlProgress : public Progress {
public:
    void pageAdded(const std::string& address) override;
    void pageUpdated(const std::string& address) override;
    void problem(const std::string& text) override;
    void warning(const std::string& text) override;
    void fileNotOpened(const std::string& path) override;
    void listNotFound(const std::string& path) override;
    void stopped(const std::string& why) override;
    void added(int64_t pages, double seconds) override;
    void crawlStarted(const std::string& url, uint32_t pages) override;
    void notEnoughPages(uint32_t added) override;
    void pageNotFetched(const std::string& address, const std::string& why) override;
    void note(const std::string& text) override;
    void rolledBack(const std::string& lines, const std::string& why) override;
};

// Plain text lines for a terminal or a log: progress on standard output, problems on standard
// error. Control bytes in addresses and messages are shown as "?", so that a crawled page
// cannot send escape sequences to the terminal.
class TextProgress : public Progress {
public:
    void pageAdded(const std::string& address) override;
    void pageUpdated(const std::string& address) override;
    void problem(const std::string& text) override;
    void warning(const std::string& text) override;
    void fileNotOpened(const std::string& path) override;
    void listNotFound(const std::string& path) override;
    void stopped(const std::string& why) override;
    void added(int64_t pages, double seconds) override;
    void crawlStarted(const std::string& url, uint32_t pages) override;
    void notEnoughPages(uint32_t added) override;
    void pageNotFetched(const std::string& address, const std::string& why) override;
    void note(const std::string& text) override;
    void rolledBack(const std::string& lines, const std::string& why) override;
};
