#pragma once

#include <string>

#include "indexer/WordTable.h"

// What one pass over a page's text finds.
struct ScannedPage {
    std::string address;  // without "http://"; an https address keeps its "https://"
    std::string name;     // the title, or the address when the page has none
    std::string text;     // every word ended on the page, each after one space
    WordTable words;      // counted words, "g" first; common words are not counted
    WordTable links;      // distinct resolved link targets in order of first appearance
    std::string readable;  // the readable text, case kept, when excerpts are on; "" otherwise
};

// Whether path names a regular file, after symbolic links. Directories, FIFOs and devices are
// never opened: a FIFO would block the request and a device may never end.
bool isRegularFile(const std::string& path);

// Appends the bytes of the file at path to text, lower-cased (only "A" to "Z" change), as the
// scanner expects page text, and as they are to original when it is given. False when the file
// cannot be opened or read, or is not a regular file.
bool readLowerCasedFile(const std::string& path, std::string& text,
                        std::string* original = nullptr);

// Scans lower-cased page text once for words outside markup and style, the title and the
// targets of "<a href=" links. commonWords (not owned, may be null) must outlive the result:
// its words are left out of the counts, though not out of the text.
ScannedPage scanPage(const std::string& address, const std::string& pageText,
                     const WordTable* commonWords);
