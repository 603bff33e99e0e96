/*
 * Checks how a query string is turned into work: which writers planDispatch() selects and what
 * text each gets, which form of answer is due, and whether the request changes the index. Matching
 * skips the first five characters and tries the keywords once each in a fixed order. A match is
 * cut off the front, and the later keywords look at what is left, so one query can select several
 * writers.
 */
#include "front/Dispatch.h"

#include <gtest/gtest.h>

namespace {

// Indexed by the writer's enum value, so the names must stand in the order of the enumerators, and
// a new writer needs a name here. Each step ends in a blank, which the expected texts include.
std::string describe(const std::vector<DispatchStep>& steps) {
    static const char* const names[] = {"search",  "showpages", "import", "linksto",
                                        "linksfrom", "addpage", "dbreset"};
    std::string text;
    for (const DispatchStep& step : steps) {
        text += std::string(names[static_cast<int>(step.writer)]) + "(" + step.rest + ") ";
    }
    return text;
}

}  // namespace

TEST(Dispatch, QueryStringsSelectWritersInFixedOrder) {
    struct Case {
        std::string query;
        std::string expected;  // empty: the home page
    };
    // In "mode=importlinksto=3", import leaves "linksto=3"; the keyword linksto= then matches and
    // leaves "3". The five characters skipped need not be "mode=", as "xxxxxshowpages" shows.
    const Case cases[] = {
        {"", ""},
        {"mode=", ""},
        {"mode=x", ""},
        {"mode=Search", ""},
        {"mode=nothing-matches", ""},
        {"mode=search", "search() "},
        {"mode=search&find=cat&start=10&end=20", "search(&find=cat&start=10&end=20) "},
        {"xxxxxshowpages", "showpages() "},
        {"mode=showpagesEXTRA", "showpages(EXTRA) "},
        {"mode=import&size=large", "import(&size=large) "},
        {"mode=linksto=12", "linksto(12) "},
        {"mode=linksfrom=", "linksfrom() "},
        {"mode=addpage", "addpage() "},
        {"mode=dbreset&anything", "dbreset(&anything) "},
        // A match shortens the text that the later keywords look at.
        {"mode=searchshowpages", "search(showpages) showpages() "},
        {"mode=importlinksto=3", "import(linksto=3) linksto(3) "},
        // Earlier keywords are not tried again after a later one matched.
        {"mode=dbresetsearch", "dbreset(search) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("query \"" + c.query + "\"");
        EXPECT_EQ(c.expected, describe(planDispatch(c.query)));
    }
}

TEST(Dispatch, FormatJsonAloneOnASearchAsksForJson) {
    struct Case {
        std::string query;
        Answer answer;
        std::string withoutFormat;
    };
    // The parameter must be exactly format=json, and JSON is the answer only if search is the sole
    // writer: "searchshowpages" also selects showpages and gets a page. The parameter is removed
    // in either case. opensearch must be the whole mode, with nothing behind it.
    const Case cases[] = {
        {"mode=search&find=cat", Answer::Page, "mode=search&find=cat"},
        {"mode=search&find=cat&format=json", Answer::JsonResults, "mode=search&find=cat"},
        {"mode=search&find=cat&start=10&end=20&format=json", Answer::JsonResults,
         "mode=search&find=cat&start=10&end=20"},
        {"mode=search&format=json&find=cat", Answer::JsonResults, "mode=search&find=cat"},
        {"mode=search&format=json", Answer::JsonResults, "mode=search"},
        {"mode=search&find=cat&format=xml", Answer::Page, "mode=search&find=cat&format=xml"},
        {"mode=search&find=cat&format=JSON", Answer::Page, "mode=search&find=cat&format=JSON"},
        {"mode=search&find=cat&format=jsonx", Answer::Page, "mode=search&find=cat&format=jsonx"},
        {"mode=search&find=format%3Djson", Answer::Page, "mode=search&find=format%3Djson"},
        {"mode=format=json", Answer::Page, "mode=format=json"},
        {"mode=showpages&format=json", Answer::Page, "mode=showpages"},
        {"mode=searchshowpages&format=json", Answer::Page, "mode=searchshowpages"},
        {"mode=opensearch", Answer::OpenSearch, "mode=opensearch"},
        {"mode=opensearch&x", Answer::Page, "mode=opensearch&x"},
        {"", Answer::Page, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Compared as integers so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(c.answer), static_cast<int>(answerFor(c.query)));
        EXPECT_EQ(c.withoutFormat, withoutJsonFormat(c.query));
    }
}

TEST(Dispatch, ChangesAreTheImportTheCrawlAndTheResetWhereverTheyStand) {
    struct Case {
        std::string query;
        bool change;
    };
    // In "showpageslinksto=addpage" two matches are cut off and leave "addpage", a change. With
    // "1addpage" left over, the keyword is not at the start and nothing changes; likewise
    // "&find=import" after a search.
    const Case cases[] = {
        {"", false},
        {"mode=", false},
        {"mode=search&find=cat", false},
        {"mode=search&find=cat&format=json", false},
        {"mode=opensearch", false},
        {"mode=showpages", false},
        {"mode=linksto=12", false},
        {"mode=linksfrom=12", false},
        {"mode=Import", false},
        {"mode=search&find=import", false},
        {"mode=import&size=large", true},
        {"mode=addpage", true},
        {"mode=dbreset", true},
        // Behind a reading mode, still a change: each matched keyword runs.
        {"mode=searchimport", true},
        {"mode=showpageslinksto=addpage", true},
        // A keyword counts only where the earlier matches leave it at the start.
        {"mode=showpageslinksto=1addpage", false},
        {"xxxxxdbreset", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("query \"" + c.query + "\"");
        EXPECT_EQ(c.change, selectsChange(c.query));
    }
}
