// The rows an import or a crawl stores are exactly those of the page store's statements run one
// page at a time (tests/support/ReferenceStore): ids, values and the order of the ids.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crawler/Fetcher.h"
#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/ReferenceStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

const char kCommonWords[] = "the a of and";

// An import directory whose list crosses several batches: more pages than a batch holds, one
// page of more text than a batch takes, lines that name no readable file, an address listed
// twice in one batch and a directory listed both as itself and as its index page.
std::string writeImportDirectory(const TempDir& temp) {
    const std::string dir = temp.path() + "/import/";
    const char* const vocabulary[] = {"river", "stone", "the", "cloud", "a", "lamp", "orbit",
                                      "quartz", "of", "maple", "tundra", "and", "violet"};
    std::string list = "h/dir/index.html\n\nh/missing.html\nh/p3.html\r\n";
    for (int i = 0; i < 47; ++i) {
        std::string text = "<html><title>Page " + std::to_string(i) + "</title><body>";
        for (int w = 0; w < 5 + i % 9; ++w) text += std::string(vocabulary[(i * 7 + w * w) % 13]) + " ";
        text += "word" + std::to_string(i) + " <a href=\"p" + std::to_string(i + 1) +
                ".html\">Next</a> <A HREF=\"../h/dir/\">up</A></body></html>";
        writeImportFile(dir, "h/p" + std::to_string(i) + ".html", text);
        list += "h/p" + std::to_string(i) + ".html\n";
        if (i == 5) list += "h/p2.html\n";
        if (i == 30) list += "h/dir/\nh/\n";
    }
    std::string big = "<title>big</title>";
    while (big.size() < 1200000) big += "alpha beta gamma the ";
    writeImportFile(dir, "h/big.html", big + "<a href=\"p0.html\">");
    list += "h/big.html\nh/p46.html\nh/dir/index.html";
    writeImportFile(dir, "h/dir/index.html", "<title>Dir</title> listing of pages");
    writeImportFile(dir, "commonwords.html", kCommonWords);
    writeImportFile(dir, "table_large.txt", list);
    writeImportFile(dir, "table_small.txt", list);
    return dir;
}

int storedCount(const Lines& lines) {
    int stored = 0;
    for (const std::string& line : lines) {
        if (line.find("Adding page") != std::string::npos ||
            line.find("Updating page") != std::string::npos) {
            ++stored;
        }
    }
    return stored;
}

class StoredRowsTest : public testing::Test {
protected:
    void SetUp() override { db.recreateTables(); }

    // A row already stored for one listed address, with words of its own.
    void storeEarlierRow() {
        const int32_t pageId = db.addPage("old", "http://h/p3.html", " old", "");
        db.addWord("old", pageId, 2);
        db.addWord("ancient", pageId, 1);
    }

    TestDb db;
};

}  // namespace

TEST_F(StoredRowsTest, ImportStoresTheRowsAndLinesOfThePageByPageStatements) {
    TempDir temp;
    const std::string dir = writeImportDirectory(temp);
    struct Case {
        std::string query;
        std::string listFile;
        bool updateExisting;
    };
    const Case cases[] = {
        {"mode=import&size=large", "table_large.txt", false},
        {"mode=import&size=small", "table_small.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Twice each: the second import meets the rows of the first.
        db.recreateTables();
        storeEarlierRow();
        std::vector<Lines> programLines;
        for (int run = 0; run < 2; ++run) {
            CgiRequest request;
            request.query = c.query;
            request.environment = {{"VORNIK_IMPORT_DIR", dir}};
            const CgiResponse response = runCgi(request);
            EXPECT_EQ("", response.err);
            const int pageCount = std::stoi(db.value("select count(*) from pages"));
            EXPECT_EQ(std::to_string(pageCount), db.value("select pages from pagecount"));
            programLines.push_back(importBodyLines(response.out, pageCount));
        }
        const Rows programRows = dumpIndexTables(db.connection());

        db.recreateTables();
        storeEarlierRow();
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("import " + std::to_string(run + 1));
            ReferenceStore reference(db.connection(), c.updateExisting);
            reference.loadCommonWords(kCommonWords);
            reference.importList(dir, c.listFile);
            Lines lines = programLines[run];
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(isTimingLine(lines.back(), storedCount(reference.lines))) << lines.back();
            lines.pop_back();
            EXPECT_EQ(reference.lines, lines);
        }
        EXPECT_EQ(dumpIndexTables(db.connection()), programRows);
        // The fixture does reach past a batch and, with lookups, into the update path.
        EXPECT_LT(40, std::stoi(db.value("select count(*) from pages")));
        EXPECT_EQ(std::string(c.updateExisting ? "<font color=\"blue\">Updating" : "<font color=\"green\">Adding") +
                      " page h/p3.html</font><br>",
                  programLines[0].at(2));
    }
}

TEST_F(StoredRowsTest, CrawlStoresTheRowsAndLinesOfThePageByPageStatements) {
    LighttpdSite site(crawlerFixtures() + "/site", {{"^/old\\.html$", "/a.html"}});
    TempDir copies;
    const std::string start = "http://" + site.hostText() + "/index.html";
    // A crawl of the whole site, then one that updates the first pages again.
    std::vector<Lines> programLines;
    for (const char* pages : {"20", "3"}) {
        const CgiResponse response =
            runCgi(addPagePost(addPageForm(start, pages), copies.path() + "/"));
        EXPECT_EQ("", response.err);
        Lines added;
        for (const std::string& line : splitLines(response.out)) {
            if (line.find("<font color=\"green\">Adding page") == 0 ||
                line.find("<font color=\"blue\">Updating page") == 0) {
                added.push_back(line);
            }
        }
        programLines.push_back(added);
    }
    const Rows programRows = dumpIndexTables(db.connection());
    const Rows urls = db.rows("select url from pages order by id");
    ASSERT_LT(5u, urls.size());

    // The same pages, fetched in the order the crawl stored them and stored one by one: the
    // crawl keeps a copy of each page and indexes it with the line end the copy ends with.
    db.recreateTables();
    ReferenceStore reference(db.connection(), true);
    for (const size_t count : {urls.size(), size_t{3}}) {
        for (size_t i = 0; i < count; ++i) {
            const std::string text = fetchPage(urls[i][0]);
            ASSERT_NE("", text) << urls[i][0];
            reference.indexPage(urls[i][0].substr(7), text + "\n");
        }
    }
    Lines expected = programLines[0];
    expected.insert(expected.end(), programLines[1].begin(), programLines[1].end());
    EXPECT_EQ(expected, reference.lines);
    EXPECT_EQ(programRows, dumpIndexTables(db.connection()));
}
