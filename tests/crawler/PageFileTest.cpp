/*
 * Checks how pageFilePath turns a URL into a file path under an import directory, and which
 * directories the call makes on disk. The first test runs a table of URLs, each against its own
 * temporary directory. The second makes several calls on one directory and then lists what they
 * left behind.
 */
#include "crawler/PageFile.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

TEST(PageFilePath, MapsUrlsUnderTheImportDirectory) {
    struct Case {
        std::string url;
        std::string relativePath;
    };
    // The last segment gives way to index.html, and "." , ".." and empty segments are dropped, not
    // resolved: "host/a/../../../etc/passwd" keeps "a" and becomes "host/a/etc/index.html". A
    // segment holding backslashes around ".." goes as a whole.
    const Case cases[] = {
        {"http://www.example.com/docs/page.html", "www.example.com/docs/index.html"},
        {"http://www.example.com/docs/", "www.example.com/docs/index.html"},
        {"http://www.example.com", "www.example.com/index.html"},
        {"http://WWW.EXAMPLE.ORG", "WWW.EXAMPLE.ORG/index.html"},
        {"http://www.example.museum", "www.example.museum/index.html"},
        {"http://www.example.net", "www.example.net"},
        {"http://localhost", "localhost"},
        {"http://127.0.0.1:8080/mirror/x.html", "127.0.0.1:8080/mirror/index.html"},
        {"127.0.0.1:8080/mirror/x.html", "127.0.0.1:8080/mirror/index.html"},
        {"https://127.0.0.1:8443/mirror/x.html", "127.0.0.1:8443/mirror/index.html"},
        {"https://www.example.com", "www.example.com/index.html"},
        {"https://host/a/../../../etc/passwd", "host/a/etc/index.html"},
        {"https://../x.html", "index.html"},
        {"http://host/page.com", "host/page.com/index.html"},
        {"http://host/a/../../../etc/passwd", "host/a/etc/index.html"},
        {"http://../../x.html", "index.html"},
        {"http://host/./b/.//c/", "host/b/c/index.html"},
        {"http://host/..\\..\\up/x.html", "host/index.html"},
        {"http://..", "index.html"},
        {"http:/", "http:/index.html"},
        {"", "index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TempDir import;
        const std::string root = import.path() + "/";
        EXPECT_EQ(root + c.relativePath, pageFilePath(root, c.url));
    }
}

TEST(PageFilePath, CreatesOnlyTheDirectoriesOfThePath) {
    TempDir base;
    const std::string import = base.path() + "/import/";
    std::filesystem::create_directory(import);
    EXPECT_EQ(import + "host/a/b/index.html", pageFilePath(import, "http://host/a/../b/c.html"));
    EXPECT_EQ(import + "host/a/b/index.html", pageFilePath(import, "http://host/a/b/d.html"));
    EXPECT_EQ(import + "host/up/index.html", pageFilePath(import, "http://host/../../up/x.html"));
    // The listing starts at the parent of import, so an entry made beside import would fail the
    // comparison too. No index.html appears because the call only returns that name.
    const std::vector<std::string> expected = {"import", "import/host", "import/host/a",
                                               "import/host/a/b", "import/host/up"};
    EXPECT_EQ(expected, entriesUnder(base.path()));
}
