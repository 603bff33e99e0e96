// Excerpts: the readable texts an import keeps with excerpts on, and the line each result gains.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/CgiRun.h"
#include "tests/support/CrawlServers.h"
#include "tests/support/ImportFiles.h"
#include "tests/support/SearchPages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDb.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const Settings kExcerptsOn = {{"VORNIK_EXCERPTS", "yes"}};
const std::string kCreatePageTexts =
    "create table pagetexts (page int unsigned not null primary key, text mediumtext not null)";

CgiResponse runWith(const std::string& query, Settings settings) {
    CgiRequest request;
    request.query = query;
    request.environment = std::move(settings);
    return runCgi(request);
}

std::string excerptLine(const std::string& html) {
    return "<tr><td colspan=\"2\" class=\"excerpt\">" + html + "</td></tr>";
}

// The excerpt lines of a results page, in order.
std::vector<std::string> excerptLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(out)) {
        if (line.find("class=\"excerpt\"") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

class ExcerptsTest : public testing::Test {
protected:
    ExcerptsTest() {
        db.recreateTables();
        db.execute("drop table if exists pagetexts");
        dir = temp.path() + "/";
        writeImportFile(dir, "commonwords.html", "the");
        writeImportFile(dir, "table_small.txt", "h/cat.html\nh/markup.html\nh/dog.html\n");
        writeImportFile(dir, "h/cat.html",
                        "<html><head><title>Cats</title><style>b { cat: 1 }</style></head><body>"
                        "<p>The <B>Black</B> Cat &amp; the dog sat.</p>"
                        "<script>var cat = '</b>';</script></body></html>");
        writeImportFile(dir, "h/markup.html",
                        "<title>Markup</title><pre>&lt;/b&gt;&lt;script&gt;alert(\"cat\")"
                        "&lt;/script&gt; \xFF\xE9</pre>");
        writeImportFile(dir, "h/dog.html", "<title>Dogs</title><p>A dog, no feline here.</p>");
    }

    CgiResponse import(const Settings& settings) {
        Settings all = settings;
        all.emplace_back("VORNIK_IMPORT_DIR", dir);
        return runWith("mode=import", all);
    }

    TestDb db;
    TempDir temp;
    std::string dir;
};

}  // namespace

TEST_F(ExcerptsTest, ImportKeepsTheReadableTextAndResultsShowItMarked) {
    // Clear Database makes the table of texts beside the others.
    runWith("mode=dbreset", kExcerptsOn);
    EXPECT_EQ("0", db.value("select count(*) from pagetexts"));
    const CgiResponse imported = import(kExcerptsOn);
    EXPECT_EQ("", imported.err);
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1", "Cats The Black Cat & the dog sat."},
                  {"2", "Markup </b><script>alert(\"cat\")</script> \xFF\xE9"},
                  {"3", "Dogs A dog, no feline here."}}),
              db.rows("select page, text from pagetexts order by page"));

    struct Case {
        std::string find;
        std::vector<std::string> excerpts;
    };
    const Case cases[] = {
        {"cat", {excerptLine("Cats The Black <b>Cat</b> &amp; the dog sat.")}},
        // The page's text holds markup and bytes that are no UTF-8: shown escaped, as they are.
        {"markup",
         {excerptLine("<b>Markup</b> &lt;/b&gt;&lt;script&gt;alert(&quot;cat&quot;)&lt;/script&gt; "
                      "\xFF\xE9")}},
        {"dog%20cat", {excerptLine("Cats The Black <b>Cat</b> &amp; the <b>dog</b> sat.")}},
        {"%22black%20cat%22", {excerptLine("Cats The <b>Black Cat</b> &amp; the dog sat.")}},
        // The first word of a phrase may end a longer one, as the search matches it.
        {"%22e%20dog%22", {excerptLine("Cats The Black Cat &amp; th<b>e dog</b> sat.")}},
        {"the", {}},
        {"zebra", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        const CgiResponse page = runWith("mode=search&find=" + c.find, kExcerptsOn);
        EXPECT_EQ(c.excerpts, excerptLines(page.out));
        EXPECT_EQ("", page.err);
        // The JSON results carry the same excerpts.
        const CgiResponse json = runWith("mode=search&find=" + c.find + "&format=json", kExcerptsOn);
        const nlohmann::json object =
            nlohmann::json::parse(json.out.substr(json.out.find("\n\n") + 2));
        std::vector<std::string> carried;
        for (const nlohmann::json& row : object.at("results")) {
            if (row.contains("excerpt_html")) {
                std::string html = row["excerpt_html"].get<std::string>();
                // Back from UTF-8 to the page's latin1 bytes.
                std::string bytes;
                for (size_t i = 0; i < html.size(); ++i) {
                    const unsigned char b = html[i];
                    bytes += b >= 0xC0 ? static_cast<char>(((b & 3) << 6) | (html[++i] & 0x3F))
                                       : static_cast<char>(b);
                }
                carried.push_back(excerptLine(bytes));
            }
        }
        EXPECT_EQ(c.excerpts, carried);
    }

    // Taking a page out again takes its text too; an update replaces it.
    writeImportFile(dir, "h/dog.html", "<title>Dogs</title><p>Now a cat too.</p>");
    import(kExcerptsOn);
    EXPECT_EQ("Dogs Now a cat too.", db.value("select text from pagetexts where page=3"));
    EXPECT_EQ("3", db.value("select count(*) from pagetexts"));
}

TEST_F(ExcerptsTest, WithExcerptsOffNoTextIsKeptOrShown) {
    // A table left from a time they were on is neither written nor read.
    runWith("mode=dbreset", kExcerptsOn);
    db.execute("insert into pagetexts values (1, 'Stale cat text')");
    const CgiResponse imported = import({});
    EXPECT_EQ("", imported.err);
    EXPECT_EQ("1", db.value("select count(*) from pagetexts"));
    const std::string off = maskSearchTime(runWith("mode=search&find=cat", {}).out);
    EXPECT_TRUE(excerptLines(off).empty());
    EXPECT_NE(std::string::npos, off.find("http://h/cat.html"));

    // Clear Database with them off drops the table, whose page ids would name other pages.
    runWith("mode=dbreset", {});
    EXPECT_EQ("0", db.value("select count(*) from information_schema.tables where "
                            "table_schema=database() and table_name='pagetexts'"));
    import({});
    EXPECT_EQ(off, maskSearchTime(runWith("mode=search&find=cat", {}).out));
    // With a schema of the operator's, Clear Database empties a table of texts left behind.
    db.execute(kCreatePageTexts);
    db.execute("insert into pagetexts values (1, 'Stale cat text')");
    runWith("mode=dbreset", {{"VORNIK_MANAGE_SCHEMA", "no"}});
    EXPECT_EQ("0", db.value("select count(*) from pagetexts"));
    EXPECT_EQ("0", db.value("select count(*) from pages"));
    db.execute("drop table pagetexts");
    import({});

    // Turned on without the table: results are still listed, without excerpts.
    const CgiResponse on = runWith("mode=search&find=cat", kExcerptsOn);
    EXPECT_TRUE(excerptLines(on.out).empty());
    EXPECT_NE(std::string::npos, on.out.find("http://h/cat.html"));
}

TEST_F(ExcerptsTest, AddUpdateKeepsTheTextOfEachCrawledPage) {
    runWith("mode=dbreset", kExcerptsOn);
    ScriptedServer site({{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                          "<title>Heron</title><p>A Grey &amp; patient <i>HERON</i>.</p>"}});
    TempDir copies;
    CgiRequest crawl = addPagePost(addPageForm("http://" + site.hostText() + "/", "1"),
                                   copies.path() + "/");
    crawl.environment.push_back(kExcerptsOn[0]);
    const CgiResponse response = runCgi(crawl);
    EXPECT_NE(std::string::npos, response.out.find("Adding page")) << response.out;
    // The readable text comes from the page as it came, in its own case, as an import's does.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Heron A Grey & patient HERON."}}),
              db.rows("select t.text from pagetexts t join pages p on p.id=t.page"));
    EXPECT_EQ(std::vector<std::string>{excerptLine("<b>Heron</b> A Grey &amp; patient <b>HERON</b>.")},
              excerptLines(runWith("mode=search&find=heron", kExcerptsOn).out));
}
