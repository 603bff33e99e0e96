// Scans arbitrary page text and checks the scan's own accounting: the text holds only the words
// found, each after one space, and the word table counts exactly those words.
#include <cstddef>
#include <cstdint>
#include <string>

#include "indexer/PageScanner.h"
#include "indexer/WordTable.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const WordTable& commonWords() {
    // Built once for the whole run; the scan only reads it.
    static const WordTable common = [] {
        WordTable table;
        for (const char* word : {"the", "and", "of", "a"}) table.add(word);
        return table;
    }();
    return common;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The scanner receives page text lower-cased, as readLowerCasedFile and fetchPage give it.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string address = "fuzz.example/dir/page.html";
    const ScannedPage page = scanPage(address, text, &commonWords());

    fuzzCheck(page.address == address, "the address is kept");
    fuzzCheck(
        !page.name.empty() || page.address.empty() || text.find("<title") != std::string::npos,
        "a page without a title is named by its address");

    // " word word ...": words of a-z only, each after exactly one space.
    int64_t counted = 0;
    size_t position = 0;
    while (position < page.text.size()) {
        fuzzCheck(page.text[position] == ' ', "each word follows one space");
        size_t end = position + 1;
        while (end < page.text.size() && page.text[end] >= 'a' && page.text[end] <= 'z') ++end;
        fuzzCheck(end > position + 1, "no empty word");
        fuzzCheck(end == page.text.size() || page.text[end] == ' ', "words hold only a-z");
        const std::string word = page.text.substr(position + 1, end - position - 1);
        if (commonWords().find(word).word != word) {
            ++counted;
            fuzzCheck(page.words.find(word).word == word, "every word of the text is counted");
        }
        position = end;
    }

    fuzzCheck(page.words.size() > 0 && page.words.entry(0).word == "g", "\"g\" comes first");
    int64_t countSum = 0;
    for (size_t i = 0; i < page.words.size(); ++i) {
        const WordEntry& entry = page.words.entry(i);
        fuzzCheck(entry.count >= 1, "counts are positive");
        fuzzCheck(commonWords().find(entry.word).word != entry.word,
                  "common words are not counted");
        fuzzCheck(page.words.find(entry.word).count == entry.count, "find agrees with the entry");
        countSum += entry.count;
    }
    // "g" is counted once before the text starts.
    fuzzCheck(countSum == counted + 1, "the counts add up to the words of the text");

    for (size_t i = 0; i < page.links.size(); ++i) {
        const WordEntry& link = page.links.entry(i);
        fuzzCheck(!link.word.empty(), "no empty link");
        fuzzCheck(page.links.find(link.word).count == link.count, "each link is held once");
    }
    return 0;
}
