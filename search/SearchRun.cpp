#include "search/SearchRun.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "db/ColumnText.h"
#include "db/Connection.h"
#include "db/Schema.h"
#include "front/Stopwatch.h"
#include "search/SearchText.h"

namespace {

// The server's error number for a statement stopped by max_statement_time.
const int kStatementTimeout = 1969;

// The leading decimal integer of a column's bytes; 0 when they hold none.
int64_t leadingInteger(const char* text, size_t length) {
    int64_t value = 0;
    for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{0xFFFFFFFF}) break;  // wider than any id column
    }
    return value;
}

int64_t leadingInteger(const mysqlpp::Row& row, size_t column) {
    const mysqlpp::String& value = row[column];
    return leadingInteger(value.data(), value.length());
}

// A phrase reads its candidate pages by id only when they are at most one page in this many:
// reading more pages by id costs more than reading every page in order.
const int64_t kPagesPerCandidate = 4;
// Candidate pages of a phrase few enough that reading their text costs less than reading the
// rows of one more word to narrow them further.
const size_t kFewCandidates = 8;
// Index rows read per page text left out for a further word to be worth reading.
const int64_t kRowsPerTextRead = 64;
// A word the indexer counts on every page it stores, so a page without its row has lost its
// words (unless the word is common, when every page lacks it and no page is left out).
const char kMarkerWord[] = "g";
// Longest word the words table stores whole.
const size_t kStoredWordLength = 45;

// Rows of word places one piece of a phrase may read: a piece with more is left to the text.
const int64_t kMaxPlaceRows = 400000;
// Pieces of a phrase the places are read for at most: a longer phrase has rarer words, which
// narrow it as well.
const size_t kMaxPlacePieces = 8;
// Candidate pages few enough to name in the statement that reads a further piece's places.
const size_t kPagesNamedInPlaces = 2000;
// Pages found so far few enough to name in the statement that narrows them by a further word:
// past this many the server turns the list into a table of its own, which costs more than
// reading all of a whole word's pages and keeping those among them here.
const size_t kPagesNamedInNarrowing = 1000;
// The mark on a candidate start that a word the table cut took part in it, so that only the
// page's text can tell whether the phrase is there.
const uint32_t kUncertain = 0x80000000u;

// "(...)" of the distinct page ids, in order, for an IN list: a chain of "or page=" terms would
// be tested one by one on every row.
std::string idList(const std::vector<int64_t>& pageIds) {
    std::vector<int64_t> listed = pageIds;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::string list = "(";
    const char* separator = "";
    for (const int64_t pageId : listed) {
        list += separator + std::to_string(pageId);
        separator = ",";
    }
    return list + ")";
}

// The page ids with page 0 added.
std::vector<int64_t> withCommonPage(std::vector<int64_t> pageIds) {
    pageIds.push_back(0);
    return pageIds;
}

// " and page in (...) " when there are page ids; nothing otherwise.
std::string pageCondition(const std::vector<int64_t>& pageIds) {
    return pageIds.empty() ? std::string() : " and page in " + idList(pageIds) + " ";
}

// The condition on `words` rows for a where clause: the rows wordMatch picks, on every page, or
// only on pageIds when there are any; on no page at all when matchNothing.
std::string wordCondition(const std::string& wordMatch, const std::string& pageCondition,
                          bool matchNothing) {
    if (matchNothing) return wordMatch + " and false ";
    return wordMatch + pageCondition;
}

// The ids of found that are also in pageIds, in order, once each.
std::vector<int64_t> idsAmong(std::vector<int64_t> found, std::vector<int64_t> pageIds) {
    std::sort(found.begin(), found.end());
    std::sort(pageIds.begin(), pageIds.end());
    std::vector<int64_t> both;
    std::set_intersection(found.begin(), found.end(), pageIds.begin(), pageIds.end(),
                          std::back_inserter(both));
    both.erase(std::unique(both.begin(), both.end()), both.end());
    return both;
}

// Word patterns that every page whose text holds the phrase has a row for, unless a common word
// matches them: a page's text is its words, each after one space, and each of them is counted
// but the common ones. So a piece of the phrase between two spaces is one whole word of the
// text, and the piece after its last space begins one; the first piece may end a longer word
// and is left out, as are pieces holding "%" (they may span words) and words longer than the
// table stores whole.
std::vector<std::string> phraseWordPatterns(const std::string& normalized) {
    std::vector<std::string> patterns;
    size_t pieceStart = 0;
    for (size_t i = 0; i <= normalized.size(); ++i) {
        if (i < normalized.size() && normalized[i] != ' ') continue;
        const std::string piece = normalized.substr(pieceStart, i - pieceStart);
        const bool afterSpace = pieceStart > 0;
        const bool beforeSpace = i < normalized.size();
        pieceStart = i + 1;
        if (!afterSpace || piece.empty() || piece.size() > kStoredWordLength ||
            piece.find('%') != std::string::npos) {
            continue;
        }
        const std::string pattern = beforeSpace ? piece : piece + "%";
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
            patterns.push_back(pattern);
        }
    }
    return patterns;
}

// The phrase's first piece, when it can narrow the pages: not empty, and without "%".
std::string usableFirstPiece(const std::string& normalized) {
    const std::string first = normalized.substr(0, normalized.find(' '));
    return first.find('%') == std::string::npos ? first : std::string();
}

ResultRow wordRow(const mysqlpp::Row& row) {
    ResultRow listed;
    listed.count = columnText(row, 0);
    listed.page = leadingInteger(row, 1);
    listed.pageFound = !row[2].is_null();
    listed.id = columnText(row, 2);
    listed.name = columnText(row, 3);
    listed.url = columnText(row, 4);
    return listed;
}

ResultRow pageRow(const mysqlpp::Row& row) {
    ResultRow listed;
    listed.id = columnText(row, 0);
    listed.name = columnText(row, 1);
    listed.url = columnText(row, 2);
    return listed;
}

// The phrase's statements over the pages condition picks. The listing counts its rows, so a
// condition that reads the pages' text reads it once for the count and the rows.
SearchStatements pageStatements(const std::string& condition) {
    SearchStatements statements;
    statements.count = "select count(*) from pages where" + condition;
    statements.listingHead =
        "select id, name, url, count(*) over () from pages where" + condition + " order by id";
    statements.countInListing = true;
    return statements;
}

// The words a look-up in the vocabulary read (at most one more than a list holds), as a list.
SearchRun::MatchedWords vocabularyWords(const StatementAnswer& answer) {
    SearchRun::MatchedWords matched;
    matched.fromVocabulary = true;
    matched.stopped = answer.stopped;
    const size_t rows = matched.stopped ? 0 : answer.rows.num_rows();
    for (size_t r = 0; r < rows && r < static_cast<size_t>(kMaxListedWords); ++r) {
        matched.words.push_back(columnText(rowAt(answer.rows, r), 0));
    }
    matched.capped = rows > static_cast<size_t>(kMaxListedWords);
    return matched;
}

SearchStatements stoppedStatements() {
    SearchStatements statements;
    statements.stopped = true;
    return statements;
}

}  // namespace

SearchRun::SearchRun(ConnectionLease connection, double timeLimit)
    : lease(std::move(connection)), timeLimit(timeLimit) {}

std::string StreamedRow::text(size_t column) const {
    return fields[column] == nullptr ? std::string() : std::string(fields[column], lengths[column]);
}

int64_t StreamedRow::integer(size_t column) const {
    return fields[column] == nullptr ? 0 : leadingInteger(fields[column], lengths[column]);
}

std::string SearchRun::limited(const std::string& statement) const {
    if (timeLimit <= 0) return statement;
    // Per statement, so a connection carries no limit on to its next user; the time left keeps
    // a search of many statements within one limit as a whole.
    double left = timeLimit;
    if (deadline != 0) left = std::max(0.001, (deadline - processMilliseconds()) / 1000.0);
    std::ostringstream prefix;
    prefix << "SET STATEMENT max_statement_time=" << left << " FOR ";
    return prefix.str() + statement;
}

bool SearchRun::stream(const std::string& statement,
                       const std::function<void(const StreamedRow&)>& onRow) {
    mysqlpp::Query query = queryOn(*lease);
    query << limited(statement);
    try {
        const mysqlpp::UseQueryResult rows = query.use();
        if (!rows) return true;
        while (const MYSQL_ROW fields = rows.fetch_raw_row()) {
            onRow({fields, rows.fetch_lengths()});
        }
    } catch (const mysqlpp::BadQuery& error) {
        if (error.errnum() != kStatementTimeout) throw;
        return false;
    }
    // The rows end early, without a word from the library, when the server sent an error
    // among them.
    const int error = lease->errnum();
    if (error == kStatementTimeout) return false;
    if (error != 0) throw mysqlpp::BadQuery(lease->error(), error);
    return true;
}

bool SearchRun::streamIds(const std::string& statement, std::vector<int64_t>& ids) {
    ids.clear();
    return stream(statement, [&ids](const StreamedRow& row) { ids.push_back(row.integer(0)); });
}

StatementAnswer SearchRun::run(const std::string& statement) {
    mysqlpp::Query query = queryOn(*lease);
    query << limited(statement);
    StatementAnswer answer;
    try {
        answer.rows = query.store();
    } catch (const mysqlpp::BadQuery& error) {
        if (error.errnum() != kStatementTimeout) throw;
        answer.stopped = true;
        return answer;
    }
    if (answer.rows && answer.rows.num_rows() > 0) {
        const mysqlpp::Row& first = rowAt(answer.rows, 0);
        if (first.size() > 0) answer.total = leadingInteger(first, first.size() - 1);
    }
    return answer;
}

std::string SearchRun::quoted(const std::string& value) const {
    std::string literal;
    appendQuoted(literal, queryOn(*lease), value);
    return literal;
}

std::string SearchRun::quotedList(const std::vector<std::string>& values) const {
    const mysqlpp::Query query = queryOn(*lease);
    std::string list = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) list += ',';
        appendQuoted(list, query, values[i]);
    }
    return list + ")";
}

SearchRun::MatchedWords SearchRun::wordsMatching(const std::string& pattern) {
    // The word's own pattern is an index range from its first letters; one that begins with "%"
    // and ends with a letter is a range of the reversed words, from its last letters. One that
    // begins and ends with "%" reads the vocabulary in order until the list is full.
    std::string where = " where word like " + quoted(pattern);
    if (pattern.front() == '%' && pattern.back() != '%') {
        where = " where reversed like " + quoted(reversedText(pattern)) + " and word like " +
                quoted(pattern);
    }
    StatementAnswer answer;
    try {
        answer = run("select word from vocabulary" + where + " order by word LIMIT " +
                     std::to_string(kMaxListedWords + 1));
    } catch (const mysqlpp::BadQuery& error) {
        // Tables an operator made without it: the search reads `words` as before.
        if (error.errnum() != kNoSuchTableError) throw;
        return {};
    }
    return vocabularyWords(answer);
}

SearchRun::MatchedWords SearchRun::cutWords(bool scanWithoutIndex) {
    const std::string limit = " LIMIT " + std::to_string(kMaxListedWords + 1);
    StatementAnswer answer;
    try {
        answer = run("select word from vocabulary where cut=1" + limit);
    } catch (const mysqlpp::BadQuery& error) {
        // A vocabulary made before the index.
        if (error.errnum() != kNoSuchColumnError) throw;
        if (!scanWithoutIndex) return {};
        answer = run("select word from vocabulary where char_length(word)>=" +
                     std::to_string(kStoredWordLength) + limit);
    }
    return vocabularyWords(answer);
}

SearchStatements SearchRun::wordStatements(const std::string& searchText) {
    const std::string normalized = normalizeSearchText(searchText);
    // Without a space the text is one word as it is, the empty one included.
    std::vector<std::string> tokens = normalized.find(' ') == std::string::npos
                                          ? std::vector<std::string>{normalized}
                                          : searchTokens(normalized);
    if (tokens.size() > kMaxSearchWords) tokens.resize(kMaxSearchWords);
    bool wildcardCapped = false;
    // " word in (...) and" before the word's pattern, for the stored words a pattern with "%"
    // matches, so that it reads only their rows. The pattern stays beside the list, as "in"
    // compares by the collation and ignores trailing spaces where "like" does not. Empty when
    // there is no vocabulary; noWord when no stored word matches.
    bool noWord = false;
    bool stopped = false;
    size_t listedCount = 0;  // the words in the list
    auto listedWords = [&](const std::string& pattern) {
        noWord = false;
        listedCount = 0;
        if (pattern.find('%') == std::string::npos) return std::string();
        const MatchedWords matched = wordsMatching(pattern);
        stopped = matched.stopped;
        if (!matched.fromVocabulary || stopped) return std::string();
        noWord = matched.words.empty();
        listedCount = matched.words.size();
        wildcardCapped = wildcardCapped || matched.capped;
        return noWord ? std::string() : " word in " + quotedList(matched.words) + " and";
    };
    // A word without "%" is compared with "=", which finds the rows "like" finds (no stored word
    // ends in a space) and lets the rank index give them in ranked order.
    auto wordMatch = [this](const std::string& token) {
        return (token.find('%') == std::string::npos ? " word = " : " word like ") + quoted(token) +
               " ";
    };
    // Each word but the last narrows the pages; the last one's rows on those pages are the
    // results, so looking the last word up while narrowing would change nothing. No word, or a
    // word that no page holds together with the ones before it: nothing matches.
    bool matchNothing = tokens.empty();
    std::vector<int64_t> pageIds;
    // A word repeated narrows nothing further: each one is looked up once.
    std::set<std::string> narrowed;
    for (size_t i = 0; i + 1 < tokens.size() && !matchNothing; ++i) {
        if (tokens[i] == tokens.back() || !narrowed.insert(tokens[i]).second) continue;
        const std::string listed = listedWords(tokens[i]);
        if (stopped) return stoppedStatements();
        if (noWord) {
            matchNothing = true;
            break;
        }
        // A whole word has a row per page at most, so its pages need no "distinct".
        const bool wholeWord = tokens[i].find('%') == std::string::npos;
        std::vector<int64_t> pages;
        if (wholeWord && pageIds.size() > kPagesNamedInNarrowing) {
            if (!streamIds("select page from words where" + wordMatch(tokens[i]), pages)) {
                return stoppedStatements();
            }
            pageIds = idsAmong(std::move(pages), pageIds);
        } else {
            const std::string condition =
                wordCondition(listed + wordMatch(tokens[i]), pageCondition(pageIds), false);
            if (!streamIds(std::string(wholeWord ? "select page" : "select distinct page") +
                               " from words where" + condition,
                           pages)) {
                return stoppedStatements();
            }
            pageIds = std::move(pages);
        }
        matchNothing = pageIds.empty();
    }
    const std::string lastWord = tokens.empty() ? std::string() : tokens.back();
    std::string match = wordMatch(lastWord);
    bool ranged = lastWord.empty() || lastWord[0] != '%';
    // The last word is a list of several stored words, whose rows the rank index gives in no
    // one order.
    bool listedMatch = false;
    if (!matchNothing) {
        const std::string listed = listedWords(lastWord);
        if (stopped) return stoppedStatements();
        matchNothing = noWord;
        if (!listed.empty()) {
            match = listed + match;
            ranged = true;
            listedMatch = listedCount > 1;
        }
    }
    // Without a vocabulary, a pattern that begins with "%" reads every entry of the word index
    // in each statement that names it. Its distinct words, found in one such pass, make it a
    // range of the index.
    if (!ranged && !matchNothing && lastWord.find_first_not_of('%') != std::string::npos) {
        const StatementAnswer words = run("select distinct word from words where" + match +
                                          " LIMIT " + std::to_string(kMaxListedWords + 1));
        if (words.stopped) return stoppedStatements();
        if (words.rows.num_rows() == 0) {
            matchNothing = true;
        } else if (words.rows.num_rows() <= static_cast<size_t>(kMaxListedWords)) {
            std::vector<std::string> listed;
            for (size_t r = 0; r < words.rows.num_rows(); ++r) {
                listed.push_back(columnText(rowAt(words.rows, r), 0));
            }
            match = " word in " + quotedList(listed) + " and" + match;
            ranged = true;
            listedMatch = listed.size() > 1;
        }
    }
    SearchStatements statements;
    statements.wildcardCapped = wildcardCapped;
    if (!matchNothing && (!pageIds.empty() || listedMatch)) {
        // Every row of the last word is read to see its page, whether the server keeps those
        // on the pages found or this run does; here no statement names the pages. The rows of a
        // list of words are read once, rather than sorted whole by the server for the count and
        // again for the listing.
        statements.rankedRows = "select count, page, id from words where" + match;
        statements.everyPage = pageIds.empty();
        std::sort(pageIds.begin(), pageIds.end());
        pageIds.erase(std::unique(pageIds.begin(), pageIds.end()), pageIds.end());
        statements.onPages = std::move(pageIds);
        return statements;
    }
    const std::string condition = wordCondition(match, "", matchNothing);
    // Count, then page, then row: rows of equal count keep one order whatever the LIMIT, so
    // every row is listed on exactly one results page. The rows are sorted and cut before the
    // join, so a late results page sorts narrow rows rather than rows with their page's
    // columns. The count reads only the index.
    statements.count = "select count(*) from words where" + condition;
    statements.listingHead =
        "select w.count, w.page, p.id, p.name, p.url from (select id, page, count from words "
        "where" +
        condition + " order by count desc, page, id";
    statements.listingTail =
        ") w left join pages p on p.id=w.page order by w.count desc, w.page, w.id";
    return statements;
}

bool SearchRun::phraseFromPlaces(const std::string& normalized, SearchStatements& statements) {
    // The text is its words, each after one space. So a phrase of several pieces is in it where
    // consecutive words hold them: the first ends with the first piece, the middle ones are
    // the middle pieces, the last begins with the last piece; a phrase of one piece is in every
    // word that contains it.
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t space = normalized.find(' ', start);
        pieces.push_back(normalized.substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (pieces.size() > kMaxPlacePieces) return false;
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece.find('%') != std::string::npos) return false;
    }
    StatementAnswer usable;
    try {
        usable = run(
            "select (select count(*) from information_schema.tables t join "
            "information_schema.engines e on e.engine=t.engine where t.table_schema=database() "
            "and t.table_name in ('pages','words','positions') and e.transactions='YES'), "
            "(select count(*) from positions where word='' and page=0)");
    } catch (const mysqlpp::BadQuery& error) {
        if (error.errnum() != kNoSuchTableError) throw;
        return false;
    }
    if (usable.stopped) {
        statements = stoppedStatements();
        return true;
    }
    if (leadingInteger(rowAt(usable.rows, 0), 0) != 3 ||
        leadingInteger(rowAt(usable.rows, 0), 1) != 1) {
        return false;
    }
    // Words the table cut: their ends are lost, so a first or only piece may lie in one of them
    // unseen.
    std::vector<std::string> cutStored;
    bool cutWordsRead = false;
    struct PieceWords {
        std::vector<std::string> certain;
        std::vector<std::string> uncertain;
        int64_t rows = 0;
    };
    std::vector<PieceWords> words(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const bool first = i == 0;
        const bool last = i + 1 == pieces.size();
        if (!first && !last) {
            // A whole word: the table keeps it whole when it is shorter than the column.
            if (piece.size() >= kStoredWordLength) return false;
            words[i].certain.push_back(piece);
            continue;
        }
        if (!first && piece.size() > kStoredWordLength) return false;
        const std::string pattern = first ? "%" + piece + (last ? "%" : "") : piece + "%";
        const MatchedWords matched = wordsMatching(pattern);
        if (matched.stopped) {
            statements = stoppedStatements();
            return true;
        }
        if (!matched.fromVocabulary || matched.capped) return false;
        if (!first) {
            // A cut word still begins as the word did.
            words[i].certain = matched.words;
            continue;
        }
        if (!cutWordsRead) {
            const MatchedWords cut = cutWords(true);
            if (cut.stopped) {
                statements = stoppedStatements();
                return true;
            }
            if (cut.capped) return false;
            cutStored = cut.words;
            cutWordsRead = true;
        }
        for (const std::string& word : matched.words) {
            // A cut word that holds the only piece holds it whole; its end is not the word's.
            if (word.size() < kStoredWordLength || last) words[i].certain.push_back(word);
        }
        for (const std::string& word : cutStored) {
            if (std::find(words[i].certain.begin(), words[i].certain.end(), word) ==
                words[i].certain.end()) {
                words[i].uncertain.push_back(word);
            }
        }
    }
    auto wordList = [this](const PieceWords& piece) {
        std::vector<std::string> both = piece.certain;
        both.insert(both.end(), piece.uncertain.begin(), piece.uncertain.end());
        return quotedList(both);
    };
    const std::string like = " filecontents like " + quoted("%" + normalized + "%") + " ";
    for (const PieceWords& piece : words) {
        if (piece.certain.empty() && piece.uncertain.empty()) {
            statements = pageStatements(" false");
            return true;
        }
    }
    // Rows of each piece's words, counted from the index up to one more than a piece may read.
    std::string counts = "select 0";
    for (const PieceWords& piece : words) {
        counts += ", (select count(*) from (select 1 from positions where word in " +
                  wordList(piece) + " LIMIT " + std::to_string(kMaxPlaceRows + 1) + ") w)";
    }
    const StatementAnswer counted = run(counts);
    if (counted.stopped) {
        statements = stoppedStatements();
        return true;
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < words.size(); ++i) {
        words[i].rows = leadingInteger(rowAt(counted.rows, 0), i + 1);
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&words](size_t a, size_t b) { return words[a].rows < words[b].rows; });
    if (words[order.front()].rows > kMaxPlaceRows) return false;
    // The places where the phrase may start on each candidate page, by page id, each marked
    // kUncertain when a cut word took part; rarest piece first.
    std::map<int64_t, std::vector<uint32_t>> starts;
    bool textDecides = false;
    for (size_t step = 0; step < order.size(); ++step) {
        const size_t i = order[step];
        const PieceWords& piece = words[i];
        if (step > 0 && starts.empty()) break;
        if (step > 0 && piece.rows > kMaxPlaceRows) {
            // Too many rows to read: the text of the candidates decides.
            textDecides = true;
            continue;
        }
        std::string read = "select word, page, places from positions where word in " +
                           wordList(piece);
        if (step > 0 && starts.size() <= kPagesNamedInPlaces) {
            std::vector<int64_t> pageIds;
            for (const auto& entry : starts) pageIds.push_back(entry.first);
            read += " and page in " + idList(pageIds);
        }
        const std::set<std::string> uncertain(piece.uncertain.begin(), piece.uncertain.end());
        // This piece's places on each page, shifted back to where the phrase would start.
        std::map<int64_t, std::vector<uint32_t>> found;
        const bool finished = stream(read, [&](const StreamedRow& row) {
            const int64_t page = row.integer(1);
            if (step > 0 && starts.count(page) == 0) return;
            const uint32_t mark = uncertain.count(row.text(0)) ? kUncertain : 0;
            std::vector<uint32_t>& pageStarts = found[page];
            for (const uint32_t place : decodePlaces(row.text(2))) {
                if (place >= i && place - i < kUncertain) pageStarts.push_back((place - i) | mark);
            }
        });
        if (!finished) {
            statements = stoppedStatements();
            return true;
        }
        for (auto& entry : found) {
            std::sort(entry.second.begin(), entry.second.end(), [](uint32_t a, uint32_t b) {
                return (a & ~kUncertain) < (b & ~kUncertain);
            });
        }
        if (step == 0) {
            starts = std::move(found);
            continue;
        }
        for (auto page = starts.begin(); page != starts.end();) {
            const auto here = found.find(page->first);
            std::vector<uint32_t> kept;
            if (here != found.end()) {
                const std::vector<uint32_t>& places = here->second;
                size_t p = 0;
                for (const uint32_t start : page->second) {
                    const uint32_t at = start & ~kUncertain;
                    while (p < places.size() && (places[p] & ~kUncertain) < at) ++p;
                    if (p < places.size() && (places[p] & ~kUncertain) == at) {
                        kept.push_back(start | (places[p] & kUncertain));
                    }
                }
            }
            if (kept.empty()) {
                page = starts.erase(page);
            } else {
                page->second = std::move(kept);
                ++page;
            }
        }
    }
    std::vector<int64_t> certainPages;
    std::vector<int64_t> textPages;
    for (const auto& [page, pageStarts] : starts) {
        const bool certain =
            !textDecides && std::any_of(pageStarts.begin(), pageStarts.end(),
                                        [](uint32_t start) { return !(start & kUncertain); });
        (certain ? certainPages : textPages).push_back(page);
    }
    std::string condition;
    if (!certainPages.empty()) condition = " id in " + idList(certainPages);
    if (!textPages.empty()) {
        condition += (condition.empty() ? " (" : " or (") + std::string("id in ") +
                     idList(textPages) + " and" + like + ")";
    }
    if (condition.empty()) condition = " false";
    statements = pageStatements(condition);
    return true;
}

SearchRun::Narrowed SearchRun::pagesOfWords(const std::vector<std::string>& words,
                                           int64_t rowBound, std::vector<int64_t>& pages) {
    pages.clear();
    if (words.empty()) return Narrowed::Yes;
    if (!streamIds("select page from words where word in " + quotedList(words) + " LIMIT " +
                       std::to_string(rowBound + 1),
                   pages)) {
        return Narrowed::Stopped;
    }
    if (static_cast<int64_t>(pages.size()) > rowBound) return Narrowed::No;
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    // Page 0 holds the common words, which pages have no rows for.
    return pages.empty() || pages.front() != 0 ? Narrowed::Yes : Narrowed::No;
}

SearchRun::Narrowed SearchRun::narrowByFirstPiece(const std::string& first, bool alone,
                                                  bool scanWithoutIndex, int64_t pageCount,
                                                  std::vector<int64_t>& candidates,
                                                  bool narrowed) {
    const int64_t maxCandidates = pageCount / kPagesPerCandidate;
    // The pages of words among the pages found so far (or every page): their rows are read up
    // to as many as there are pages, as words with more are too common to narrow much.
    auto pagesAmong = [&](const std::vector<std::string>& words, std::vector<int64_t>& pages) {
        const Narrowed found = pagesOfWords(words, pageCount, pages);
        if (found == Narrowed::Yes && narrowed) {
            std::vector<int64_t> both;
            std::set_intersection(pages.begin(), pages.end(), candidates.begin(),
                                  candidates.end(), std::back_inserter(both));
            pages = std::move(both);
        }
        return found;
    };
    const MatchedWords matched = wordsMatching("%" + first + (alone ? "%" : ""));
    if (matched.stopped) return Narrowed::Stopped;
    if (!matched.fromVocabulary || matched.capped) return Narrowed::No;
    std::vector<int64_t> pages;
    const Narrowed byWords = pagesAmong(matched.words, pages);
    if (byWords != Narrowed::Yes) return byWords;
    // The pages of the cut words can only add to them.
    if (static_cast<int64_t>(pages.size()) > maxCandidates) return Narrowed::No;
    const MatchedWords cut = cutWords(scanWithoutIndex);
    if (cut.stopped) return Narrowed::Stopped;
    if (!cut.fromVocabulary || cut.capped) return Narrowed::No;
    std::vector<int64_t> cutPages;
    const Narrowed byCutWords = pagesAmong(cut.words, cutPages);
    if (byCutWords != Narrowed::Yes) return byCutWords;
    std::vector<int64_t> both;
    std::set_union(pages.begin(), pages.end(), cutPages.begin(), cutPages.end(),
                   std::back_inserter(both));
    if (static_cast<int64_t>(both.size()) > maxCandidates) return Narrowed::No;
    candidates = std::move(both);
    return Narrowed::Yes;
}

SearchStatements SearchRun::phraseStatements(const std::string& searchText) {
    const std::string normalized = normalizeSearchText(searchText);
    SearchStatements fromPlaces;
    if (phraseFromPlaces(normalized, fromPlaces)) return fromPlaces;
    std::string condition = " filecontents like " + quoted("%" + normalized + "%") + " ";
    // Conditions on `words` rows that every page holding the phrase has a row for, unless a
    // common word matches them.
    std::vector<std::string> patterns;
    for (const std::string& pattern : phraseWordPatterns(normalized)) {
        patterns.push_back(" word like " + quoted(pattern) + " ");
    }
    const std::string first = usableFirstPiece(normalized);
    const bool firstNarrows = !first.empty();
    if (patterns.empty() && !firstNarrows) return pageStatements(condition);
    // Where a page and its word rows are stored in one transaction, no page lacks its
    // words; elsewhere a page's text is read when its words are missing.
    const std::string transactionalTables =
        "(select count(*) from information_schema.tables t join information_schema.engines e "
        "on e.engine=t.engine where t.table_schema=database() and t.table_name in "
        "('pages','words') and e.transactions='YES')";
    // The counter where the tables have one; the pages are counted otherwise.
    StatementAnswer pagesCounted;
    try {
        pagesCounted = run(std::string(kReadPageCount) + ", " + transactionalTables);
    } catch (const mysqlpp::BadQuery& error) {
        if (error.errnum() != kNoSuchTableError) throw;
    }
    if (!pagesCounted.stopped &&
        (pagesCounted.rows.num_rows() != 1 || rowAt(pagesCounted.rows, 0)[0].is_null())) {
        pagesCounted = run("select count(*), null, " + transactionalTables + " from pages");
    }
    if (pagesCounted.stopped) return stoppedStatements();
    const int64_t pageCount = leadingInteger(rowAt(pagesCounted.rows, 0), 0);
    const bool wholePages = leadingInteger(rowAt(pagesCounted.rows, 0), 2) == 2;
    // The candidates are the pages of every word tried, rarest first: a page that holds the
    // phrase has a row for each of them, where its word rows are stored with it: always on
    // tables with transactions, where a page and its words are committed together or not
    // at all. Elsewhere pages without their words are added back below; a page whose text
    // was changed without its words (an update that failed between the two) is the one
    // case this cannot see there.
    const int64_t maxCandidates = pageCount / kPagesPerCandidate;
    std::vector<int64_t> candidates;
    bool narrowed = false;
    if (!patterns.empty()) {
        // The rows of each word are counted from the index alone, and only up to one more
        // than a whole word can have: more rows than pages are the start of many words, whose
        // every row need not be read to see that. Beside the count, the lowest page of those
        // rows: page 0 holds the common words, which pages have no rows for.
        std::string counts = "select 0";
        for (const std::string& pattern : patterns) {
            counts += ", (select concat(count(*), ' ', ifnull(min(page), '')) from (select page "
                      "from words where" + pattern + "LIMIT " + std::to_string(pageCount + 1) +
                      ") w)";
        }
        const StatementAnswer counted = run(counts);
        if (counted.stopped) return stoppedStatements();
        const mysqlpp::Row& countRow = rowAt(counted.rows, 0);
        std::vector<std::tuple<int64_t, std::string, bool>> byRows;
        for (size_t i = 0; i < patterns.size(); ++i) {
            const std::string rowsAndLowest = columnText(countRow, i + 1);
            const size_t space = rowsAndLowest.find(' ');
            const bool common = space != std::string::npos && rowsAndLowest.substr(space) == " 0";
            byRows.emplace_back(leadingInteger(countRow, i + 1), patterns[i], common);
        }
        std::sort(byRows.begin(), byRows.end());
        for (size_t i = 0; i < byRows.size(); ++i) {
            const auto& [rows, pattern, common] = byRows[i];
            // A whole word has a row per page at most; more rows are the start of many words.
            if (rows > pageCount) break;
            if (common) continue;
            // Too many pages, and no word after it to narrow them further.
            if (!narrowed && rows > maxCandidates && i + 1 == byRows.size() && !firstNarrows) {
                break;
            }
            if (narrowed && (candidates.size() <= kFewCandidates ||
                             rows > static_cast<int64_t>(candidates.size()) * kRowsPerTextRead)) {
                break;
            }
            std::string pages = "select distinct page from words where" + pattern;
            // Page 0 holds the common words, which pages have no rows for: it stays in the list
            // to show that the pattern matches one.
            if (narrowed) pages += "and page in " + idList(withCommonPage(candidates));
            std::vector<int64_t> pageIds;
            if (!streamIds(pages, pageIds)) return stoppedStatements();
            if (std::find(pageIds.begin(), pageIds.end(), 0) != pageIds.end()) continue;
            candidates = std::move(pageIds);
            std::sort(candidates.begin(), candidates.end());
            narrowed = true;
            if (candidates.empty()) break;
        }
    }
    // Still too many pages to read by id: the first piece, which ends a word of the text (or
    // lies inside one, when it is the only piece), may narrow them.
    if (firstNarrows && (!narrowed || static_cast<int64_t>(candidates.size()) > maxCandidates)) {
        const Narrowed byFirst =
            narrowByFirstPiece(first, first.size() == normalized.size(), patterns.empty(),
                               pageCount, candidates, narrowed);
        if (byFirst == Narrowed::Stopped) return stoppedStatements();
        if (byFirst == Narrowed::Yes) narrowed = true;
    }
    if (narrowed && static_cast<int64_t>(candidates.size()) <= maxCandidates && !wholePages) {
        // A page without its marker row lost its words (a store that failed half-way, or
        // rows made by hand): only its text can tell.
        std::vector<int64_t> wordless;
        if (!streamIds("select id from pages where id not in (select page from words where word=" +
                           quoted(kMarkerWord) + ")",
                       wordless)) {
            return stoppedStatements();
        }
        candidates.insert(candidates.end(), wordless.begin(), wordless.end());
    }
    if (narrowed && static_cast<int64_t>(candidates.size()) <= maxCandidates) {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        if (static_cast<int64_t>(candidates.size()) > maxCandidates) {
            // Too many to read by id.
        } else if (candidates.empty()) {
            condition += " and false ";
        } else {
            condition = " id in " + idList(candidates) + " and" + condition;
        }
    }
    return pageStatements(condition);
}

SearchResult SearchRun::search(const SearchRequest& request) {
    if (timeLimit > 0) deadline = processMilliseconds() + static_cast<int64_t>(timeLimit * 1000);
    SearchResult result;
    try {
        result = searchWithin(request);
    } catch (...) {
        deadline = 0;
        throw;
    }
    // The next search on this run has a limit of its own.
    deadline = 0;
    return result;
}

bool SearchRun::listRankedRows(const SearchStatements& statements, const SearchRange& asked,
                               SearchResult& result) {
    // The columns are 32-bit unsigned integers, whose text is their decimal digits: a row is
    // kept as its three values (a search of every row of a thousand words keeps them all), and
    // the count is written again from its value.
    struct Ranked {
        uint32_t count;
        uint32_t page;
        uint32_t id;
    };
    const std::vector<int64_t>& pages = statements.onPages;
    std::vector<Ranked> kept;
    const bool finished = stream(statements.rankedRows, [&](const StreamedRow& row) {
        const int64_t page = row.integer(1);
        if (statements.everyPage || std::binary_search(pages.begin(), pages.end(), page)) {
            kept.push_back({static_cast<uint32_t>(row.integer(0)), static_cast<uint32_t>(page),
                            static_cast<uint32_t>(row.integer(2))});
        }
    });
    if (!finished) return false;
    // The low 32 bits, as a count of stored rows would give them.
    result.total = static_cast<int32_t>(kept.size());
    result.range = asked.clamped(result.total);
    // Count, then page, then row: rows of equal count keep one order whatever the range, so
    // every row is listed on exactly one results page.
    const auto ranksBefore = [](const Ranked& a, const Ranked& b) {
        return std::tie(b.count, a.page, a.id) < std::tie(a.count, b.page, b.id);
    };
    const auto first = kept.begin() + result.range.start;
    const auto last = kept.begin() + result.range.end;
    std::nth_element(kept.begin(), first, kept.end(), ranksBefore);
    std::partial_sort(first, last, kept.end(), ranksBefore);
    if (first == last) return true;
    std::vector<int64_t> listedPages;
    for (auto row = first; row != last; ++row) listedPages.push_back(row->page);
    const StatementAnswer found = run("select id, name, url from pages where id in " +
                                      idList(listedPages));
    if (found.stopped) return false;
    std::map<int64_t, const mysqlpp::Row*> byId;
    for (size_t r = 0; r < found.rows.num_rows(); ++r) {
        const mysqlpp::Row& page = rowAt(found.rows, r);
        byId.emplace(leadingInteger(page, 0), &page);
    }
    for (auto row = first; row != last; ++row) {
        ResultRow listed;
        listed.count = std::to_string(row->count);
        listed.page = row->page;
        const auto page = byId.find(row->page);
        listed.pageFound = page != byId.end();
        if (listed.pageFound) {
            listed.id = columnText(*page->second, 0);
            listed.name = columnText(*page->second, 1);
            listed.url = columnText(*page->second, 2);
        }
        result.rows.push_back(std::move(listed));
    }
    return true;
}

SearchResult SearchRun::searchWithin(const SearchRequest& request) {
    SearchResult result;
    result.text = request.text;
    result.phrase = request.phrase();
    result.wordsCapped = !result.phrase && request.wordsCapped();
    result.timeLimit = timeLimit;
    result.range = request.range;
    Stopwatch stopwatch;
    stopwatch.start();
    const SearchStatements statements =
        result.phrase ? phraseStatements(request.text) : wordStatements(request.text);
    if (statements.stopped) {
        result.outcome = SearchResult::Outcome::Stopped;
        return result;
    }
    if (statements.wildcardCapped) result.wildcardCap = kMaxListedWords;
    if (!statements.rankedRows.empty()) {
        if (!listRankedRows(statements, request.range, result)) {
            result.outcome = SearchResult::Outcome::Stopped;
            return result;
        }
        stopwatch.stop();
        result.seconds = stopwatch.seconds();
        return result;
    }
    StatementAnswer listing;
    bool listed = false;
    if (statements.countInListing) {
        // The range as any total past its end leaves it; the total the listing brings shows
        // whether the range stands as it is.
        const SearchRange listedRange = request.range.clamped(std::numeric_limits<int32_t>::max());
        listing = run(statements.listing(listedRange.start, listedRange.end - listedRange.start));
        if (listing.stopped) {
            result.outcome = SearchResult::Outcome::Stopped;
            return result;
        }
        if (listing.rows && listing.rows.num_rows() > 0) {
            result.total = static_cast<int32_t>(listing.total);
            result.range = request.range.clamped(result.total);
            listed = result.range.start == listedRange.start;
        } else if (listing.rows && listedRange.start == 0 && listedRange.end > 0) {
            // No row from the first on: there are none to count.
            result.total = 0;
            result.range = request.range.clamped(0);
            listed = true;
        }
    }
    if (!listed) {
        const StatementAnswer counted = run(statements.count);
        if (counted.stopped) {
            result.outcome = SearchResult::Outcome::Stopped;
            return result;
        }
        if (!counted.rows) {
            result.outcome = SearchResult::Outcome::NoResultSet;
            return result;
        }
        // The low 32 bits, as a count of stored rows would give them.
        result.total = static_cast<int32_t>(counted.total);
        result.range = request.range.clamped(result.total);
        listing =
            run(statements.listing(result.range.start, result.range.end - result.range.start));
        if (listing.stopped) {
            result.outcome = SearchResult::Outcome::Stopped;
            return result;
        }
    }
    stopwatch.stop();
    result.seconds = stopwatch.seconds();
    if (!listing.rows) {
        result.outcome = SearchResult::Outcome::NoResultSet;
        return result;
    }
    for (size_t r = 0; r < listing.rows.num_rows(); ++r) {
        const mysqlpp::Row& row = rowAt(listing.rows, r);
        result.rows.push_back(result.phrase ? pageRow(row) : wordRow(row));
    }
    return result;
}
