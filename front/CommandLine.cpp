/*
 * Turns the program's arguments into one index change, a help text or a version line, and returns
 * the exit status. runCommand picks the command by the first argument, and the arguments are
 * checked before the command's own function is called, so a usage error changes nothing. Once a
 * command runs, commandLockStatus and commandFailed turn a refused lock or a failure into a line
 * on standard error and a status.
 */
#include "front/CommandLine.h"

#include <cstdlib>
#include <iostream>

#include "db/Settings.h"
#include "util/Text.h"
#include "util/Version.h"

namespace {

const char kProgram[] = "vornik.exe";

// Takes the stream because the text is the answer itself for --help, on standard output, and
// follows an error message on standard error otherwise.
void writeUsage(std::ostream& out) {
    out << "usage: vornik.exe import small|large\n"
           "       vornik.exe crawl URL [PAGES]\n"
           "       vornik.exe recrawl [--host URL] [--pages N] [--older-than HOURS]\n"
           "       vornik.exe reset\n"
           "       vornik.exe --help | --version\n"
           "Changes the index with the settings of VORNIK_CONFIG and the VORNIK_* variables.\n"
           "Exit status: 0 all done, 1 something failed, 2 bad arguments, 3 another change is\n"
           "running.\n"
        << std::flush;
}

int usageError(const std::string& why) {
    std::cerr << kProgram << ": " << why << std::endl;
    writeUsage(std::cerr);
    return kCommandUsage;
}

// A count of 1 to max written as plain digits.
bool readCount(const std::string& text, uint64_t max, uint64_t& count) {
    return readDecimal(text, max, count) == Decimal::Read && count >= 1;
}

// An address the crawl can start from: http:// or https://, a host, nothing blank or
// unprintable.
bool crawlableAddress(const std::string& url) {
    std::string rest;
    for (const char* scheme : {"http://", "https://"}) {
        if (url.compare(0, std::string(scheme).size(), scheme) == 0) {
            rest = url.substr(std::string(scheme).size());
        }
    }
    if (rest.empty() || rest[0] == '/' || rest[0] == ':') return false;
    for (const char c : url) {
        // Where plain char is signed, bytes from 0x80 up are negative and so fall under the first
        // test as well.
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

int runCrawlArguments(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) {
        return usageError("crawl takes a URL and, if wanted, a page count");
    }
    if (!crawlableAddress(args[1]))
        return usageError("not an http:// or https:// URL: " + printableText(args[1]));
    // Without PAGES the crawl gets the largest count the settings allow, which is also the upper
    // bound for a given count.
    uint64_t pages = processSettings().crawlMaxPages;
    if (args.size() == 3 && !readCount(args[2], processSettings().crawlMaxPages, pages)) {
        return usageError("PAGES must be a whole number from 1 to " +
                          std::to_string(processSettings().crawlMaxPages));
    }
    return runCrawlCommand(args[1], static_cast<uint32_t>(pages));
}

int runRecrawlArguments(const std::vector<std::string>& args) {
    RecrawlRequest request;
    request.pages = processSettings().crawlMaxPages;
    // Each option at most once; an hour count up to ten years.
    const uint64_t kMaxHours = 24 * 366 * 10;
    bool hostGiven = false, pagesGiven = false, ageGiven = false;
    // Options and values come in pairs after the command word, so i stands on an option each time.
    // A last option without a value is reported before its name is looked at.
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) return usageError(printableText(option) + " needs a value");
        const std::string& value = args[i + 1];
        uint64_t number = 0;
        // The Given flags send a second use of an option to the last branch, which refuses it
        // instead of letting the later value win.
        if (option == "--host" && !hostGiven) {
            if (!crawlableAddress(value)) {
                return usageError("not an http:// or https:// URL: " + printableText(value));
            }
            request.host = value;
            hostGiven = true;
        } else if (option == "--pages" && !pagesGiven) {
            if (!readCount(value, processSettings().crawlMaxPages, number)) {
                return usageError("--pages must be a whole number from 1 to " +
                                  std::to_string(processSettings().crawlMaxPages));
            }
            request.pages = static_cast<uint32_t>(number);
            pagesGiven = true;
        } else if (option == "--older-than" && !ageGiven) {
            if (!readCount(value, kMaxHours, number)) {
                return usageError("--older-than must be a whole number of hours from 1 to " +
                                  std::to_string(kMaxHours));
            }
            // 48 hours become 172800 seconds; the largest count, 87840 hours, becomes 316224000.
            request.olderThanSeconds = static_cast<int64_t>(number) * 3600;
            ageGiven = true;
        } else {
            return usageError("unknown or repeated option: " + printableText(option));
        }
    }
    return runRecrawlCommand(request);
}

}  // namespace

bool startedAsCommand(int argc, char** /*argv*/) {
    if (argc < 2) return false;
    // Only presence is tested: a variable that is set but empty still marks a web request.
    return std::getenv("GATEWAY_INTERFACE") == nullptr && std::getenv("REQUEST_METHOD") == nullptr;
}

int runCommand(const std::vector<std::string>& args) {
    if (args.empty()) return usageError("no command given");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        if (args.size() != 1) return usageError("--help takes no arguments");
        writeUsage(std::cout);
        return kCommandDone;
    }
    if (command == "--version") {
        if (args.size() != 1) return usageError("--version takes no arguments");
        std::cout << kProgram << " " << VORNIK_VERSION << std::endl;
        return kCommandDone;
    }
    if (command == "import") {
        if (args.size() != 2 || (args[1] != "small" && args[1] != "large")) {
            return usageError("import takes small or large");
        }
        // Only small and large get this far, so false means small.
        return runImportCommand(args[1] == "large");
    }
    if (command == "crawl") return runCrawlArguments(args);
    if (command == "recrawl") return runRecrawlArguments(args);
    if (command == "reset") {
        if (args.size() != 1) return usageError("reset takes no arguments");
        return runResetCommand();
    }
    return usageError("unknown command: " + printableText(command));
}

// A busy lock may be held by another change or may have failed otherwise; the refusal text tells
// which, kChangeLockBusy giving status 3 and other texts status 1. Callers test the result as a
// condition, so going on must stay zero.
int commandLockStatus(const ChangeLock& lock) {
    if (!lock.busy()) return kCommandDone;
    std::cerr << kProgram << ": " << lock.refusal() << std::endl;
    return lock.refusal() == kChangeLockBusy ? kCommandBusy : kCommandFailed;
}

int commandFailed(const std::string& why) {
    std::cerr << kProgram << ": " << why << std::endl;
    return kCommandFailed;
}
