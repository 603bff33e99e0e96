/*
 * Checks the HTML excerpts made for a search: which stretch of the text they hold, what is marked
 * in bold and how the rest is escaped. A table fixes the matching rules and a long text fixes the
 * length and the dots at cut ends. The last test feeds ever longer prefixes of one text and
 * compares each decided answer with the excerpt of the whole.
 */
#include "search/Excerpts.h"

#include <gtest/gtest.h>

#include <string>

TEST(Excerpt, MarksTheSearchedWordsAndEscapesTheRest) {
    struct Case {
        std::string text;
        std::string search;
        bool phrase;
        std::optional<std::string> html;
    };
    // A plain search takes whole words in either case, so cat misses Concatenate; % stands for any
    // run of characters, so %cat% marks it whole, but % alone matches nothing. Punctuation left
    // out of a word is still shown: alertcat marks alert(cat and leaves the closing bracket
    // outside. A phrase is marked at its first place only.
    const Case cases[] = {
        {"The Cat sat on the mat.", "cat", false, "The <b>Cat</b> sat on the mat."},
        {"The Cat sat on the mat.", "CAT mat", false, "The <b>Cat</b> sat on the <b>mat</b>."},
        {"Concatenate cats", "cat", false, std::nullopt},
        // Words as the indexer counts them: punctuation inside a word is left out.
        {"Don't stop: (cat) alert(cat) say \"cat\" cat's", "cat dont", false,
         "<b>Don&#39;t</b> stop: (<b>cat</b>) alert(cat) say &quot;<b>cat</b>&quot; cat&#39;s"},
        {"Don't stop: (cat) alert(cat) say \"cat\" cat's", "alertcat", false,
         "Don&#39;t stop: (cat) <b>alert(cat</b>) say &quot;cat&quot; cat&#39;s"},
        {"Concatenate cats", "cat%", false, "Concatenate <b>cats</b>"},
        {"Concatenate cats", "%cat%", false, "<b>Concatenate</b> <b>cats</b>"},
        {"Anything at all", "%", false, std::nullopt},
        {"Anything at all", "", false, std::nullopt},
        {"</b><script>alert(\"x\")</script> cat &amp;", "cat", false,
         "&lt;/b&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; <b>cat</b> &amp;amp;"},
        {"<b>cat</b>", "b", false, "&lt;<b>b</b>&gt;cat&lt;/<b>b</b>&gt;"},
        {"\xFF\xE9 cat \x01", "cat", false, "\xFF\xE9 <b>cat</b> \x01"},
        // A phrase: the words in order, the first one's end and the last one's start.
        {"The big, big Cat sat.", "\"big cat\"", true, "The big, <b>big Cat</b> sat."},
        {"Big CAT, big cat", "\"Big Cat\"", true, "<b>Big CAT</b>, big cat"},
        {"A bigcat here; big dog there", "\"big cat\"", true, std::nullopt},
        {"Mega big catalogue", "\"ga big cat\"", true, "Me<b>ga big cat</b>alogue"},
        {"one two three", "\"two%three\"", true, "one <b>two three</b>"},
        {"one two three", "\"2006\"", true, std::nullopt},
        {"one two three", "\"four\"", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.search);
        EXPECT_EQ(c.html, excerptHtml(c.text, c.search, c.phrase));
    }
}

TEST(Excerpt, ShowsAboutTwoHundredCharactersAroundTheFirstMatch) {
    std::string text;
    // 890 characters stand before the needle, far more than an excerpt holds, so the front must be
    // cut too.
    for (int i = 0; i < 100; ++i) text += "filler" + std::to_string(i) + " ";
    text += "Needle in the middle ";
    for (int i = 0; i < 100; ++i) text += "after" + std::to_string(i) + " ";
    const std::optional<std::string> html = excerptHtml(text, "needle", false);
    ASSERT_TRUE(html);
    EXPECT_EQ(0u, html->find("..."));
    EXPECT_EQ(html->size() - 3, html->rfind("..."));
    const size_t mark = html->find("<b>Needle</b>");
    ASSERT_NE(std::string::npos, mark);
    EXPECT_LT(mark, 80u);
    // 6 for two sets of dots, 7 for the opening and closing bold tags; nothing in this text needs
    // escaping, so the remainder counts plain text characters.
    const size_t shown = html->size() - 6 - 7;  // without the dots and the marks
    EXPECT_GE(shown, kExcerptLength - 20);
    EXPECT_LE(shown, kExcerptLength + 10);

    // One word of 10 MB, after the searched one or searched itself: still a bounded excerpt.
    const std::string huge = "cat " + std::string(10 << 20, 'x');
    const std::optional<std::string> bounded = excerptHtml(huge, "cat", false);
    ASSERT_TRUE(bounded);
    // No dots lead, as the excerpt begins with the text; cat and its space take 4 characters and
    // the long word is cut where kExcerptLength is reached.
    EXPECT_EQ("<b>cat</b> " + std::string(kExcerptLength - 4, 'x') + "...", *bounded);
    const std::optional<std::string> cut = excerptHtml(huge, "x%", false);
    ASSERT_TRUE(cut);
    // An overlong match runs up to kMaxExcerptLength instead, and its mark is closed before the
    // dots.
    EXPECT_EQ("cat <b>" + std::string(kMaxExcerptLength - 4, 'x') + "</b>...", *cut);
}

TEST(Excerpt, FirstBytesGiveTheWholeTextsExcerptOrSayTheyCannot) {
    std::string text = "Title: Cat notes. ";
    for (int i = 0; i < 60; ++i) text += "filler" + std::to_string(i) + " words here, ";
    text += "a big cat, then big dogs and the index of catalogues; inde index. ";
    for (int i = 0; i < 60; ++i) text += "after" + std::to_string(i) + " more words ";
    struct Case {
        std::string search;
        bool phrase;
    };
    // Some searches match in the opening words, as cat does, others only after the sixty fillers,
    // as inde% does at index; nowhere has no match, so not even the full text may count as
    // decided.
    const Case cases[] = {{"cat", false},      {"dogs", false},     {"inde%", false},
                          {"%e", false},       {"cat index", false}, {"nowhere", false},
                          {"\"big cat\"", true}, {"\"big do\"", true}, {"\"s and the%of\"", true},
                          {"\"notes\"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        const std::optional<std::string> whole = excerptHtml(text, c.search, c.phrase);
        int decidedCount = 0;
        // Every length is tried, so prefixes also end inside words and phrases, where the next
        // characters could still change the match.
        for (size_t length = 0; length <= text.size(); ++length) {
            bool decided = false;
            const std::optional<std::string> fromPrefix =
                prefixExcerptHtml(text.substr(0, length), c.search, c.phrase, decided);
            if (!decided) {
                EXPECT_FALSE(fromPrefix);
                continue;
            }
            ++decidedCount;
            ASSERT_EQ(whole, fromPrefix) << "first " << length << " bytes";
        }
        // Once the first match and an excerpt's length after it are in, the prefix decides.
        EXPECT_EQ(whole.has_value(), decidedCount > 0);
    }
}
