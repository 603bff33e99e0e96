#include "front/Dispatch.h"

namespace {

struct Keyword {
    const char* text;
    PageWriter writer;
};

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
    if (query.size() <= kModePrefixLength) return steps;
    std::string text = query.substr(kModePrefixLength);
    for (const Keyword& keyword : kKeywords) {
        const std::string word = keyword.text;
        if (text.compare(0, word.size(), word) == 0) {
            text.erase(0, word.size());
            steps.push_back({keyword.writer, text});
        }
    }
    return steps;
}
