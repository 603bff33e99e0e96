/*
 * Checks the progress messages of an indexing run in two forms: HTML for a web page, and plain
 * text split between standard and error output. The first test plays the same call on both writers
 * and compares the output, the error output and the failure flag; the second feeds captured lines
 * back through rolledBack. Both rely on OutputCapture, whose take calls hand over what was written
 * so far and leave nothing behind for the next check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "indexer/Progress.h"
#include "tests/support/ImportFiles.h"

TEST(Progress, EachSideWritesItsLinesAndNotesFailures) {
    struct Case {
        std::string what;
        // Takes the shared Progress type, so that one lambda can drive the HTML writer and then
        // the text writer.
        std::function<void(Progress&)> call;
        std::string html;
        std::string textOut;
        std::string textErr;
        bool failure;
    };
    // HTML output escapes markup characters; the text form keeps them, but a problem's escape byte
    // is shown as a question mark. With 0 pages added in 1.5 seconds the average is given as 0, so
    // the count must not be divided by blindly.
    const Case cases[] = {
        {"added", [](Progress& p) { p.pageAdded("h/a&b.html"); },
         "<font color=\"green\">Adding page h/a&amp;b.html</font><br>\n",
         "Adding page h/a&b.html\n", "", false},
        {"updated", [](Progress& p) { p.pageUpdated("h/<x>"); },
         "<font color=\"blue\">Updating page h/&lt;x&gt;</font><br>\n", "Updating page h/<x>\n", "",
         false},
        {"problem", [](Progress& p) { p.problem("h/\x1b[2Jx not fetched: \"bad\""); },
         "<font color=\"red\">h/\x1b[2Jx not fetched: &quot;bad&quot;</font><br>\n", "",
         "h/?[2Jx not fetched: \"bad\"\n", true},
        {"file", [](Progress& p) { p.fileNotOpened("/d/a'b"); }, "/d/a&#39;b failed to open\n", "",
         "/d/a'b failed to open\n", true},
        {"list", [](Progress& p) { p.listNotFound("/d/t.txt"); },
         "The file (\"/d/t.txt\") was not found.\n", "", "The file \"/d/t.txt\" was not found.\n",
         true},
        {"stopped", [](Progress& p) { p.stopped("lost"); },
         "<font size=5 color=red>lost</font><br>\n", "", "lost\n", true},
        {"added line", [](Progress& p) { p.added(0, 1.5); },
         "<font size=5 color=red>Added 0 Pages in 1.5 seconds ~0 seconds a page.</font>\n",
         "Added 0 pages in 1.5 seconds, 0 seconds a page.\n", "", false},
        {"crawl start", [](Progress& p) { p.crawlStarted("http://h/?a&b", 4); },
         "<font size=5 color=Green>Crawling from http://h/?a&amp;b and looking for 4 other "
         "pages</font><br>\n",
         "Crawling from http://h/?a&b and looking for 4 other pages\n", "", false},
        {"not enough", [](Progress& p) { p.notEnoughPages(2); },
         "<h1>Not enough pages found so I stopped after adding 2 pages!</h1>\n",
         "Not enough pages found: stopped after adding 2 pages.\n", "", false},
        {"note", [](Progress& p) { p.note("3 unchanged, 1 <changed>"); },
         "3 unchanged, 1 &lt;changed&gt;<br>\n", "3 unchanged, 1 <changed>\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputCapture output;
        HtmlProgress html;
        c.call(html);
        EXPECT_EQ(c.html, output.takeOut());
        // The HTML writer reports problems inside the page, so error output stays empty even for
        // the failing cases.
        EXPECT_EQ("", output.takeErr());
        EXPECT_EQ(c.failure, html.failed());
        TextProgress text;
        c.call(text);
        EXPECT_EQ(c.textOut, output.takeOut());
        EXPECT_EQ(c.textErr, output.takeErr());
        EXPECT_EQ(c.failure, text.failed());
    }
}

TEST(Progress, RolledBackLinesNameTheirPagesAsNotStored) {
    OutputCapture output;
    HtmlProgress html;
    html.pageAdded("h/a.html");
    html.problem("duplicate");
    html.pageUpdated("h/b&c.html");
    // Taking the lines also clears the capture, so the comparison below sees only what rolledBack
    // writes.
    const std::string held = output.takeOut();
    html.rolledBack(held, " is not stored");
    // The ampersand was already escaped in the held line and must not be escaped again. The
    // problem line names no page and is repeated unchanged.
    EXPECT_EQ(
        "<font color=\"red\">h/a.html is not stored</font><br>\n"
        "<font color=\"red\">duplicate</font><br>\n"
        "<font color=\"red\">h/b&amp;c.html is not stored</font><br>\n",
        output.takeOut());

    TextProgress text;
    text.pageAdded("h/a.html");
    text.note("kept");
    text.pageUpdated("h/b.html");
    const std::string textHeld = output.takeOut();
    EXPECT_FALSE(text.failed());
    // Page lines move to error output without their Adding or Updating prefix, while the note goes
    // back to standard output.
    text.rolledBack(textHeld, " is not stored");
    EXPECT_EQ("kept\n", output.takeOut());
    EXPECT_EQ("h/a.html is not stored\nh/b.html is not stored\n", output.takeErr());
    EXPECT_TRUE(text.failed());
}
