/*
 * Reads the query string to decide which page writers run and in what form the request is
 * answered. planDispatch does the keyword matching, and selectsChange and answerFor judge a query
 * by its steps, so they agree with what is selected to run.
 */
#include "front/Dispatch.h"

namespace {

struct Keyword {
    const char* text;
    PageWriter writer;
};

// The order matters, as each keyword is tried once: "searchimport" gives Search and then Import,
// but "importsearch" gives Import alone, with "search" as its rest.
const Keyword kKeywords[] = {
    {"search", PageWriter::Search},     {"showpages", PageWriter::PageListing},
    {"import", PageWriter::Import},     {"linksto=", PageWriter::LinksTo},
    {"linksfrom=", PageWriter::LinksFrom}, {"addpage", PageWriter::AddPage},
    {"dbreset", PageWriter::Reset},
};

const size_t kModePrefixLength = 5;  // "mode=" in every link the program writes

}  // namespace

std::vector<DispatchStep> planDispatch(const std::string& query) {
    std::vector<DispatchStep> steps;
    // Also keeps substr from throwing on a query shorter than the prefix.
    if (query.size() <= kModePrefixLength) return steps;
    std::string text = query.substr(kModePrefixLength);
    for (const Keyword& keyword : kKeywords) {
        const std::string word = keyword.text;
        if (text.compare(0, word.size(), word) == 0) {
            text.erase(0, word.size());
            // The step keeps a copy of the text at this point: for mode=import&size=small it is
            // "&size=small".
            steps.push_back({keyword.writer, text});
        }
    }
    return steps;
}

bool selectsChange(const std::string& query) {
    for (const DispatchStep& step : planDispatch(query)) {
        if (step.writer == PageWriter::Import || step.writer == PageWriter::AddPage ||
            step.writer == PageWriter::Reset) {
            return true;
        }
    }
    return false;
}

namespace {

const char kJsonFormat[] = "format=json";

// The "&"-separated fields of a query string after its first five characters.
std::vector<std::string> queryFields(const std::string& query) {
    std::vector<std::string> fields;
    if (query.size() <= kModePrefixLength) return fields;
    size_t begin = kModePrefixLength;
    while (true) {
        const size_t cut = query.find('&', begin);
        fields.push_back(query.substr(begin, cut == std::string::npos ? cut : cut - begin));
        if (cut == std::string::npos) return fields;
        begin = cut + 1;
    }
}

}  // namespace

Answer answerFor(const std::string& query) {
    if (query == "mode=opensearch") return Answer::OpenSearch;
    const std::vector<std::string> fields = queryFields(query);
    bool json = false;
    // Starts at 1 because field 0 is the mode itself.
    for (size_t i = 1; i < fields.size(); ++i) json = json || fields[i] == kJsonFormat;
    if (!json) return Answer::Page;
    const std::vector<DispatchStep> steps = planDispatch(withoutJsonFormat(query));
    return steps.size() == 1 && steps[0].writer == PageWriter::Search ? Answer::JsonResults
                                                                      : Answer::Page;
}

std::string withoutJsonFormat(const std::string& query) {
    const std::string field = std::string("&") + kJsonFormat;
    std::string kept = query;
    size_t at = 0;
    while ((at = kept.find(field, at)) != std::string::npos) {
        const size_t after = at + field.size();
        if (after == kept.size() || kept[after] == '&') {
            // The position stays, since a following field now begins there; two adjacent
            // format=json fields are thus both removed.
            kept.erase(at, field.size());
        } else {
            // The match is only the start of a longer field, such as format=jsonp, which is kept.
            at = after;
        }
    }
    return kept;
}
