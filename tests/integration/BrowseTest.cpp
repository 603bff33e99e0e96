/*
 * Checks the pages for browsing the index: the list of stored pages, the pages linking to one
 * page, and the links found on one page. Each test fills the tables through TestDb, requests a
 * view over CGI and compares the complete response with one built by the helpers below. The links
 * of a page are stored as one text in which a semicolon ends each address, so the tests of the
 * link views mostly vary that text and the page names.
 */
#include <gtest/gtest.h>

#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"
#include "tests/support/TestDb.h"

namespace {

class BrowseTest : public testing::Test {
protected:
    // Fresh tables number their pages from 1 again, which the ids written into the expected
    // entries rely on.
    void SetUp() override { db.recreateTables(); }
    TestDb db;
};

// clang-format off
std::string entry(const std::string& linkText, const std::string& url, int id) {
    // Text and address are inserted unchanged, so callers give them in escaped form. The address
    // appears twice, as the link target and as visible text.
    return "<table border=\"0\" width=\"100%\" id=\"result\"><tr>\n"
           "<td width=\"75%\"><b><a href=\"" + url + "\">" + linkText + "</a></b></td>\n"
           "<td> Page Id " + std::to_string(id) + "</td></tr>\n"
           "<tr><td colspan=\"2\">" + url + "</td></tr></table>\n"
           "<br>\n";
}

std::string listingPage(const std::string& entries, int count) {
    // The same count appears in the headline and in the tail, since the listing shows every stored
    // page.
    return responseStart() + pageHead("Vornik Display Indexed Pages", false, false) + logoLine() +
           "<p align=\"center\"><font face=\"Comic Sans MS\" size=\"5\">The Database Currently Holds " + std::to_string(count) + " Pages</font></p>\n"
           "\n" + entries + pageTail(count) + responseEnd();
}

std::string linksToPage(const std::string& name, const std::string& url, int count,
                        const std::string& entries, int stored) {
    // Two numbers are needed here: count is the number of linking pages for the headline, stored
    // the number of pages in the whole index for the tail.
    return responseStart() + pageHead("Vornik Display Indexed Pages that link to " + name, false, false) + logoLine() +
           "<p align=\"center\"><font face=\"Comic Sans MS\" size=\"4\">The Database Currently Holds " + std::to_string(count) + " Pages that link to " + name + "</font></p>\n"
           "<p align=\"center\"><font face=\"Comic Sans MS\" size=\"3\">With URL: " + url + "</font></p>\n"
           "\n" + entries + pageTail(stored) + responseEnd();
}

std::string linksFromPage(const std::string& name, const std::string& url,
                          const std::string& lines, int stored) {
    // The lines are plain links without page ids, because a linked address need not be stored as a
    // page.
    return responseStart() + pageHead("Vornik Display Pages linked on " + name, false, false) + logoLine() +
           "<p align=\"center\"><font face=\"Comic Sans MS\" size=\"4\">Pages that are linked to " + name + "</font></p>\n"
           "<p align=\"center\"><font face=\"Comic Sans MS\" size=\"3\">With URL: " + url + "</font></p>\n" +
           lines + pageTail(stored) + responseEnd();
}
// clang-format on

std::string linkLine(const std::string& address) {
    // An empty address still produces a line with an empty link, which is what a page without
    // stored links shows.
    return "<b><a href=\"" + address + "\">" + address + "</a></b><br>\n";
}

}  // namespace

TEST_F(BrowseTest, ListingShowsEveryPageWithItsStoredName) {
    EXPECT_EQ(listingPage("", 0), getPage("mode=showpages").out);

    db.addPage("First page", "http://host/a.html");
    // The listing shows an empty name as it is, with an empty link text; only the link views put
    // the address in its place.
    db.addPage("", "http://host/b.html");
    db.addPage("<b>bold</b> & \"quoted\"", "http://host/c.html?x=1&y='2'");
    const std::string expected =
        listingPage(entry("First page", "http://host/a.html", 1) + entry("", "http://host/b.html", 2) +
                        entry("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;",
                              "http://host/c.html?x=1&amp;y=&#39;2&#39;", 3),
                    3);
    // Any five characters stand for "mode=", and text after the keyword is ignored.
    for (const std::string query : {"mode=showpages", "xxxxxshowpages&whatever"}) {
        SCOPED_TRACE(query);
        const CgiResponse response = getPage(query);
        EXPECT_EQ(expected, response.out);
        EXPECT_EQ("", response.err);
    }
}

TEST_F(BrowseTest, ListingFailures) {
    db.addPage("kept", "http://host/a.html");
    // The head and logo are written before the database is used, so they appear even when it
    // cannot be reached; the reason goes to error output.
    CgiResponse response = runCgi(unreachableDatabase("mode=showpages"));
    EXPECT_EQ(responseStart() + pageHead("Vornik Display Indexed Pages", false, false) + logoLine() +
                  responseEnd(),
              response.out);
    EXPECT_EQ(0u, response.err.find("Connection failed: "));

    // Here the connection works but the query fails. The database's message follows the closed
    // frame with its quotes escaped, and the next test's set-up creates the table again.
    db.execute("drop table pages");
    response = getPage("mode=showpages");
    EXPECT_EQ(responseStart() + pageHead("Vornik Display Indexed Pages", false, false) + logoLine() +
                  responseEnd() + "Table &#39;vornik.pages&#39; doesn&#39;t exist",
              response.out);
}

TEST_F(BrowseTest, LinksToFindsExactAddressesAndIndexForms) {
    // A target ending in index.html is also found through its directory with or without the slash,
    // and through index.php. Longer addresses that merely begin the same way, index.html2 and
    // dirx, must not match, so 4 of the 7 stored pages are listed. The page named N appears under
    // its address because its name has a single character.
    const int target = db.addPage("Target", "http://host/dir/index.html");
    db.addPage("Exact", "http://a/1", "", "http://x/;http://host/dir/index.html;");
    db.addPage("Dir", "http://a/2", "", "http://host/dir/;");
    db.addPage("Php", "http://a/3", "", "http://host/dir/index.php;");
    db.addPage("N", "http://a/4", "", "http://host/dir;");
    db.addPage("Longer", "http://a/5", "", "http://host/dir/index.html2;http://host/dirx;");
    db.addPage("No link", "http://a/6", "", "");
    const std::string entries = entry("Exact", "http://a/1", 2) + entry("Dir", "http://a/2", 3) +
                                entry("Php", "http://a/3", 4) + entry("http://a/4", "http://a/4", 5);
    const CgiResponse response = getPage("mode=linksto=" + std::to_string(target));
    EXPECT_EQ(linksToPage("Target", "http://host/dir/index.html", 4, entries, 7), response.out);
    EXPECT_EQ("", response.err);
}

TEST_F(BrowseTest, LinksToDirectoryPageFindsLinksToItsIndexFile) {
    // The store keeps http://host/docs/index.html as http://host/docs/, while the pages that
    // link to it keep the address as they wrote it.
    const int target = db.addPage("Docs", "http://host/docs/");
    db.addPage("Via index", "http://a/1", "", "http://host/docs/index.html;");
    db.addPage("Via dir", "http://a/2", "", "http://host/docs/;");
    // Lies below the target directory but names another index file, so it must not count as a link
    // to it.
    db.addPage("Elsewhere", "http://a/3", "", "http://host/docs/other/index.html;");
    const std::string entries = entry("Via index", "http://a/1", 2) + entry("Via dir", "http://a/2", 3);
    EXPECT_EQ(linksToPage("Docs", "http://host/docs/", 2, entries, 4),
              getPage("mode=linksto=" + std::to_string(target)).out);
}

TEST_F(BrowseTest, LinksToMatchesUnderscoreAndPercentLiterally) {
    // Underscore and percent are wildcards in an SQL LIKE pattern. Taken as such, my_page would
    // also match myXpage, and 100%.html would match 100abc.html; the bait pages would then raise
    // the expected count of 1.
    const int target = db.addPage("My page", "http://host/my_page.html");
    db.addPage("Links it", "http://a/1", "", "http://host/my_page.html;");
    db.addPage("Wildcard bait", "http://a/2", "", "http://host/myXpage.html;");
    const int percent = db.addPage("Percent", "http://host/100%.html");
    db.addPage("Bait 2", "http://a/3", "", "http://host/100abc.html;");
    db.addPage("Ok", "http://a/4", "", "http://host/100%.html;");

    EXPECT_EQ(linksToPage("My page", "http://host/my_page.html", 1, entry("Links it", "http://a/1", 2), 6),
              getPage("mode=linksto=" + std::to_string(target)).out);
    EXPECT_EQ(linksToPage("Percent", "http://host/100%.html", 1, entry("Ok", "http://a/4", 6), 6),
              getPage("mode=linksto=" + std::to_string(percent)).out);
}

TEST_F(BrowseTest, LinksToWithNoLinkingPage) {
    const int target = db.addPage("Lonely", "http://host/lonely.html");
    // A page nobody links to still gets its heading with count 0, unlike an unknown id, which gets
    // no heading.
    EXPECT_EQ(linksToPage("Lonely", "http://host/lonely.html", 0, "", 1),
              getPage("mode=linksto=" + std::to_string(target)).out);
}

TEST_F(BrowseTest, LinksFromListsStoredAddressesInOrder) {
    struct Case {
        std::string referers;
        std::string lines;
    };
    // Addresses are cut at the semicolons and listed in stored order. Escaping happens per
    // address, and only a web address becomes a link.
    const Case cases[] = {
        {"http://a/x.html;https://b/y/;", linkLine("http://a/x.html") + linkLine("https://b/y/")},
        {"", linkLine("")},
        // A last address without its ";" is still listed, and the listing ends.
        {"http://a/x.html;http://a/rest", linkLine("http://a/x.html") + linkLine("http://a/rest")},
        // Stored text that is not a web address is shown, never linked.
        {"javascript:alert(1);http://a/<x>\";",
         "<b>javascript:alert(1)</b><br>\n" + linkLine("http://a/&lt;x&gt;&quot;")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("referers \"" + c.referers + "\"");
        // Starting over for each case keeps the source as the only page, so the tail count is 1
        // throughout.
        db.recreateTables();
        // The third argument is the page text, left empty here; the fourth is the list of links
        // under test.
        const int id = db.addPage("Source", "http://host/source.html", "", c.referers);
        const CgiResponse response = getPage("mode=linksfrom=" + std::to_string(id));
        EXPECT_EQ(linksFromPage("Source", "http://host/source.html", c.lines, 1), response.out);
    }
}

TEST_F(BrowseTest, ShortNamesShowTheAddressOnlyInLinkViews) {
    // The target's own name is one character long, yet the heading shows it as it is; the
    // replacement applies to the listed entries.
    const int target = db.addPage("T", "http://host/t.html");
    db.addPage("", "http://a/empty", "", "http://host/t.html;");
    db.addPage("x", "http://a/one", "", "http://host/t.html;");
    db.addPage("xy", "http://a/two", "", "http://host/t.html;");
    // Names of zero or one character give way to the address, while xy with two characters is
    // kept.
    const std::string entries = entry("http://a/empty", "http://a/empty", 2) +
                                entry("http://a/one", "http://a/one", 3) + entry("xy", "http://a/two", 4);
    EXPECT_EQ(linksToPage("T", "http://host/t.html", 3, entries, 4),
              getPage("mode=linksto=" + std::to_string(target)).out);
}

TEST_F(BrowseTest, BadIdsEndWithEndOfResultsAndNeverReachSql) {
    db.addPage("Only", "http://host/only.html", "", "http://x/;");
    // The closing message comes after the frame, and there is no page head, because no page was
    // found to take a title from.
    const std::string bareFrame = responseStart() + responseEnd() + "end of results";
    // Only id 1 exists, so 2 is well formed but absent. The long number exceeds 64 bits, and the
    // quoted forms would select a page or drop the table if they were pasted into a statement.
    for (const std::string id : {"", "2", "-1", "99999999999999999999", "abc", "' or '1'='1",
                                 "' or 1=1 -- ", "0; drop table pages", "\\' or 1 -- "}) {
        for (const std::string mode : {"mode=linksto=", "mode=linksfrom="}) {
            SCOPED_TRACE(mode + id);
            const CgiResponse response = getPage(mode + id);
            EXPECT_EQ(bareFrame, response.out);
            EXPECT_EQ(0, response.exitStatus);
        }
    }
    // Fails if a request removed the page, and also if the table itself is gone.
    EXPECT_EQ("1", db.value("select count(*) from pages"));
}

TEST_F(BrowseTest, LinkViewsWithUnreachableDatabaseWriteOnlyTheFrame) {
    const int id = db.addPage("Only", "http://host/only.html");
    for (const std::string mode : {"mode=linksto=", "mode=linksfrom="}) {
        const CgiResponse response = runCgi(unreachableDatabase(mode + std::to_string(id)));
        // The title contains the name of the page, which has to be read first, so without a
        // database not even the head is written. The listing has a fixed title and does write one.
        EXPECT_EQ(responseStart() + responseEnd(), response.out);
        EXPECT_EQ(0u, response.err.find("Connection failed: "));
    }
}
