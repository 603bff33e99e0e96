#include <iostream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "indexer/Indexer.h"
#include "db/Connection.h"
#include "db/Schema.h"
#include "db/Settings.h"
#include "indexer/PageScanner.h"
#include "indexer/ReadableText.h"

int32_t Indexer::indexPage(const std::string& address, const std::string& pageText,
                           const std::string* original) {
    ScannedPage page = scanPage(address, pageText, &commonWords);
    if (processSettings().excerpts) page.readable = readableText(original ? *original : pageText);
    return storePage(page);
}

int32_t Indexer::storePage(const ScannedPage& page) {
    // Only possible when "g" itself is common and the page has no other countable word.
    if (page.words.size() == 0) return 0;

    std::vector<std::string> links;
    links.reserve(page.links.size());
    for (size_t position = 0; position < page.links.size(); ++position) {
        links.push_back(page.links.entry(position).word);
    }
    const int32_t pageId = addOrUpdatePage(page.name, page.address, page.text, links);
    if (pageId == 0) return 0;

    // The vocabulary first: where its engine has no transactions, a word row is then never
    // stored without its vocabulary entry. On InnoDB both are in the page's transaction.
    std::vector<std::string> words;
    words.reserve(page.words.size());
    for (size_t position = 0; position < page.words.size(); ++position) {
        words.push_back(page.words.entry(position).word);
    }
    // Each word of the text, common ones included, with its places in order; words the column
    // cuts share the places of their first letters.
    std::vector<std::pair<std::string, std::vector<uint32_t>>> places;
    if (keepsPositions()) {
        std::unordered_map<std::string, size_t> placeOf;
        uint32_t place = 0;
        size_t start = 1;
        const std::string& text = page.text;
        while (start <= text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            const std::string word = vocabularyWord(text.substr(start, end - start));
            const auto [found, added] = placeOf.emplace(word, places.size());
            if (added) places.emplace_back(word, std::vector<uint32_t>());
            places[found->second].second.push_back(place++);
            start = end + 1;
        }
        // The vocabulary then names every word a phrase can meet, the common ones too.
        const std::unordered_set<std::string> counted(words.begin(), words.end());
        for (const auto& entry : places) {
            if (counted.count(entry.first) == 0) words.push_back(entry.first);
        }
    }
    if (!addToVocabulary(words)) {
        removePage(pageId, page.address);
        return 0;
    }

    // All of a page's counts go in one statement, built in place: a large import builds one
    // for every page while the server waits for it.
    mysqlpp::Query query = statement();
    std::string values = "Insert into words (word,page,count) values ";
    const std::string pageColumn = "," + std::to_string(pageId) + ",";
    for (size_t position = 0; position < page.words.size(); ++position) {
        const WordEntry& entry = page.words.entry(position);
        values += position == 0 ? "(" : ",(";
        appendQuoted(values, query, entry.word);
        values += pageColumn;
        values += std::to_string(entry.count);
        values += ')';
    }
    try {
        query.execute(values.data(), values.size());
    } catch (const mysqlpp::BadQuery& error) {
        // A page without its words would be found by no search: it is not kept.
        reportFailure(error);
        removePage(pageId, page.address);
        return 0;
    }
    if (!places.empty()) {
        try {
            mysqlpp::Query query = statement();
            for (size_t i = 0; i < places.size(); ++i) {
                query << (i == 0 ? "Insert into positions (word,page,places) values (" : ",(")
                      << mysqlpp::quote << places[i].first << "," << pageId << ","
                      << mysqlpp::quote << encodePlaces(places[i].second) << ")";
            }
            query.execute();
        } catch (const mysqlpp::BadQuery& error) {
            // A page without its places would be missed by phrases.
            reportFailure(error);
            removePage(pageId, page.address);
            return 0;
        }
    }
    if (processSettings().excerpts) {
        try {
            mysqlpp::Query text = statement();
            text << "Replace into pagetexts (page,text) values (" << pageId << ","
                 << mysqlpp::quote << page.readable << ")";
            text.execute();
        } catch (const mysqlpp::BadQuery& error) {
            // A page kept without its text would show no excerpt until it is indexed again.
            reportFailure(error);
            removePage(pageId, page.address);
            return 0;
        }
    }
    return pageId;
}
