#include "search/Excerpts.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include "db/ColumnText.h"
#include "db/Connection.h"
#include "front/Html.h"
#include "search/SearchRun.h"
#include "search/SearchText.h"

namespace {

// Characters of text an excerpt shows before its first match at most.
const size_t kLeadIn = 70;
// Bytes of each text read first.
const size_t kPrefixBytes = 4096;

// The leading decimal digits of text as a number (a length column).
size_t leadingDigits(const std::string& text) {
    size_t value = 0;
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 18; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Whether word matches pattern as SQL "like" does, with "%" its only wildcard.
bool likeMatch(const std::string& pattern, const std::string& word) {
    size_t p = 0, w = 0, starP = std::string::npos, starW = 0;
    while (w < word.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starW = w;
        } else if (p < pattern.size() && pattern[p] == word[w]) {
            ++p;
            ++w;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            w = ++starW;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    return p == pattern.size();
}

// One word of a text as the indexer counts it: the letters of a piece between blanks, "&" and
// "<", lower-cased, other bytes left out ("don't" is "dont"); from its first letter to its last.
// ">" and '"' part words too: in a readable text they mostly stand for entities, which part
// words for the indexer.
struct TextWord {
    size_t begin;
    size_t end;
    std::string lowered;
};

bool endsWord(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == '<' ||
           c == '>' || c == '"';
}

std::vector<TextWord> textWords(const std::string& text) {
    std::vector<TextWord> words;
    TextWord word{0, 0, ""};
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || endsWord(text[i])) {
            if (!word.lowered.empty()) words.push_back(word);
            word = {0, 0, ""};
        } else if (isLetter(text[i])) {
            if (word.lowered.empty()) word.begin = i;
            word.lowered += lower(text[i]);
            word.end = i + 1;
        }
    }
    return words;
}

// Spans of text to mark: [begin, end).
using Spans = std::vector<std::pair<size_t, size_t>>;

// The spans of the words that match one of the search's words, in order.
Spans wordSpans(const std::vector<TextWord>& words, const std::string& searchText) {
    std::vector<std::string> tokens = searchTokens(normalizeSearchText(searchText));
    if (tokens.size() > static_cast<size_t>(kMaxSearchWords)) tokens.resize(kMaxSearchWords);
    // A word of "%" alone matches every word: nothing in particular to show.
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                                [](const std::string& token) {
                                    return token.find_first_not_of('%') == std::string::npos;
                                }),
                 tokens.end());
    Spans spans;
    for (const TextWord& word : words) {
        for (const std::string& token : tokens) {
            if (likeMatch(token, word.lowered)) {
                spans.emplace_back(word.begin, word.end);
                break;
            }
        }
    }
    return spans;
}

// The span of the first place the phrase occurs, matched as the search matches it: against the
// page's words, each after one space.
Spans phraseSpans(const std::vector<TextWord>& words, const std::string& searchText) {
    const std::string normalized = normalizeSearchText(searchText);
    if (normalized.find_first_not_of(" %") == std::string::npos) return {};
    std::string joined;
    std::vector<size_t> origin;  // text position of each byte of joined; a space: its word's
    for (const TextWord& word : words) {
        joined += ' ';
        origin.push_back(word.begin);
        for (size_t i = 0; i < word.lowered.size(); ++i) {
            joined += word.lowered[i];
            origin.push_back(word.begin + i);
        }
    }
    // The pieces between "%" are found in order, each after the one before.
    size_t from = 0;
    size_t first = std::string::npos;
    size_t last = 0;
    size_t pieceStart = 0;
    while (pieceStart <= normalized.size()) {
        size_t cut = normalized.find('%', pieceStart);
        if (cut == std::string::npos) cut = normalized.size();
        const std::string piece = normalized.substr(pieceStart, cut - pieceStart);
        if (!piece.empty()) {
            const size_t at = joined.find(piece, from);
            if (at == std::string::npos) return {};
            if (first == std::string::npos) first = at;
            from = at + piece.size();
            last = from;
        }
        pieceStart = cut + 1;
    }
    // Leading and trailing spaces of the match mark no letter.
    while (first < last && joined[first] == ' ') ++first;
    while (last > first && joined[last - 1] == ' ') --last;
    if (first >= last) return {};
    return {{origin[first], origin[last - 1] + 1}};
}

Spans spansOf(const std::string& text, const std::string& searchText, bool phrase) {
    const std::vector<TextWord> words = textWords(text);
    return phrase ? phraseSpans(words, searchText) : wordSpans(words, searchText);
}

// The excerpt of text around the first of spans (not empty).
std::string excerptAround(const std::string& text, const Spans& spans) {
    // From a word start before the first match to a word end about kExcerptLength later, and
    // not before the end of the first match unless that is very long.
    size_t begin = spans[0].first > kLeadIn ? spans[0].first - kLeadIn : 0;
    while (begin > 0 && begin < spans[0].first && text[begin - 1] != ' ') ++begin;
    size_t end = std::max(begin + kExcerptLength,
                          std::min(spans[0].second, begin + kMaxExcerptLength));
    if (end >= text.size()) {
        end = text.size();
    } else {
        const size_t space = text.rfind(' ', end);
        if (space != std::string::npos && space > spans[0].second) end = space;
    }
    std::string html = begin > 0 ? "..." : "";
    size_t at = begin;
    for (const auto& [spanBegin, spanEnd] : spans) {
        if (spanBegin >= end) break;
        if (spanBegin < at) continue;
        const size_t markEnd = std::min(spanEnd, end);
        html += htmlEscape(text.substr(at, spanBegin - at)) + "<b>" +
                htmlEscape(text.substr(spanBegin, markEnd - spanBegin)) + "</b>";
        at = markEnd;
    }
    html += htmlEscape(text.substr(at, end - at));
    if (end < text.size()) html += "...";
    return html;
}

}  // namespace

std::optional<std::string> excerptHtml(const std::string& text, const std::string& searchText,
                                       bool phrase) {
    const Spans spans = spansOf(text, searchText, phrase);
    if (spans.empty()) return std::nullopt;
    return excerptAround(text, spans);
}

std::optional<std::string> prefixExcerptHtml(const std::string& prefix,
                                             const std::string& searchText, bool phrase,
                                             bool& decided) {
    // Up to the last byte that ends a word: every word of it is whole, so it matches as in the
    // whole text. A first match that ends more than an excerpt's length before its end is the
    // whole text's first match (an earlier one would end earlier still), and the excerpt around
    // it ends inside it.
    size_t cut = prefix.size();
    while (cut > 0 && !endsWord(prefix[cut - 1])) --cut;
    const std::string whole = prefix.substr(0, cut);
    const Spans spans = spansOf(whole, searchText, phrase);
    decided = !spans.empty() && spans[0].second + kMaxExcerptLength + 1 < whole.size();
    if (!decided) return std::nullopt;
    return excerptAround(whole, spans);
}

void addExcerpts(SearchRun& run, SearchResult& result) {
    std::string ids;
    for (const ResultRow& row : result.rows) {
        const bool hasPage = result.phrase || (row.page != 0 && row.pageFound);
        if (!hasPage || row.id.empty() ||
            row.id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ids += (ids.empty() ? "" : ",") + row.id;
    }
    if (ids.empty()) return;
    std::map<std::string, std::optional<std::string>> excerpts;
    std::string undecided;
    try {
        // The first bytes decide most excerpts: the searched words mostly occur early, and
        // long texts cost more to send and to read than their excerpt is worth.
        const StatementAnswer firsts = run.run("select page, left(text, " +
                                               std::to_string(kPrefixBytes) + "), length(text) " +
                                               "from pagetexts where page in (" + ids + ")");
        if (firsts.stopped || !firsts.rows) return;
        for (size_t r = 0; r < firsts.rows.num_rows(); ++r) {
            const mysqlpp::Row& row = rowAt(firsts.rows, r);
            const std::string page = columnText(row, 0);
            const std::string text = columnText(row, 1);
            bool decided = true;
            if (leadingDigits(columnText(row, 2)) <= kPrefixBytes) {
                excerpts[page] = excerptHtml(text, result.text, result.phrase);
            } else {
                excerpts[page] = prefixExcerptHtml(text, result.text, result.phrase, decided);
            }
            if (!decided) undecided += (undecided.empty() ? "" : ",") + page;
        }
        if (!undecided.empty()) {
            const StatementAnswer wholes =
                run.run("select page, text from pagetexts where page in (" + undecided + ")");
            if (wholes.stopped || !wholes.rows) return;
            for (size_t r = 0; r < wholes.rows.num_rows(); ++r) {
                const mysqlpp::Row& row = rowAt(wholes.rows, r);
                excerpts[columnText(row, 0)] =
                    excerptHtml(columnText(row, 1), result.text, result.phrase);
            }
        }
    } catch (const mysqlpp::BadQuery& error) {
        // Results without excerpts are still results: a missing table is no reason to show none.
        std::cerr << "Excerpts not read: " << error.what() << std::endl;
        return;
    }
    for (ResultRow& row : result.rows) {
        if (!result.phrase && (row.page == 0 || !row.pageFound)) continue;
        const auto found = excerpts.find(row.id);
        if (found != excerpts.end()) row.excerptHtml = found->second;
    }
}
