/*
 * Checks the word counter used for indexing, from its hash function up to the growth of its table.
 * The hash tests fix exact values, because home slots are derived from them and the slot tests
 * name exact slots. The table tests add words and then read them back both by position, which
 * follows first insertion, and by find, which goes through the slots. entriesOf turns a table into
 * plain pairs for comparison, and nthWord supplies as many distinct words as a test needs.
 */
#include "indexer/WordTable.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Entries as (word, count) pairs in table order.
std::vector<std::pair<std::string, int32_t>> entriesOf(const WordTable& table) {
    std::vector<std::pair<std::string, int32_t>> result;
    for (size_t i = 0; i < table.size(); ++i) result.emplace_back(table.entry(i).word, table.entry(i).count);
    return result;
}

// Distinct lower-case strings: "a", "b", ..., "z", "ba", "bb", ...
std::string nthWord(int n) {
    std::string word;
    // Writes n in base 26 with a as the digit zero, last digit first. For 26 the remainder 0 gives
    // a, then 1 gives b in front of it: ba. The loop body runs before the test, so 0 still yields
    // a.
    do {
        word.insert(word.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n > 0);
    return word;
}

}  // namespace

TEST(HashWord, KnownValues) {
    struct Case {
        std::string word;
        int32_t hash;
    };
    // A byte's value is multiplied by the prime for its position and the products are added: ab is
    // 97 * 3433 + 98 * 3557 = 681587. Bytes count as signed, so 0xE9 is -23 and its hash is
    // negative, whatever the platform's plain char is.
    const Case cases[] = {
        {"", 0}, {"g", 353599}, {"ab", 681587}, {"ba", 681463}, {"abc", 1033928},
        {"\xE9", -78959},
        // The fifteenth byte wraps round to the first prime again.
        {std::string(15, 'a'), 97 * (3433 + 3557 + 3559 + 3571 + 3581 + 3583 + 3593 + 3607 +
                                     3613 + 3617 + 3623 + 3631 + 3637 + 3643 + 3433)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("word \"" + c.word + "\"");
        EXPECT_EQ(c.hash, hashWord(c.word));
    }
}

TEST(HashWord, WrapsAroundLikeSigned32Bits) {
    // 5000 bytes of 0x7F overflow a 32-bit sum; the result is the low 32 bits of the true sum.
    const std::string word(5000, '\x7F');
    // The 64-bit sum reaches 2279081802, above the largest signed 32-bit value, so the expected
    // hash is that minus 2 to the power 32: -2015885494.
    int64_t sum = 0;
    const int64_t primes[14] = {3433, 3557, 3559, 3571, 3581, 3583, 3593,
                                3607, 3613, 3617, 3623, 3631, 3637, 3643};
    for (size_t i = 0; i < word.size(); ++i) sum += 127 * primes[i % 14];
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(sum)), hashWord(word));
}

TEST(WordTable, HomeSlotsOfTenThousandSlots) {
    const WordTable table;
    EXPECT_EQ(10000u, table.slotCount());
    struct Case {
        std::string word;
        size_t slot;
    };
    // A slot is not simply the hash modulo 10000: g hashes to 353599, which would leave 3599, yet
    // its slot is 5740. The negative hash of 0xE9 must also land inside the table.
    const Case cases[] = {{"g", 5740}, {"abc", 4109}, {"the", 9559}, {"\xE9", 7301}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("word \"" + c.word + "\"");
        EXPECT_EQ(c.slot, table.homeSlot(c.word));
    }
    // Very long words give a valid slot, the same each time.
    const std::string huge(100000, 'z');
    EXPECT_LT(table.homeSlot(huge), 10000u);
    EXPECT_EQ(table.homeSlot(huge), table.homeSlot(huge));
}

TEST(WordTable, CountsInOrderOfFirstInsertion) {
    WordTable table;
    for (const char* word : {"b", "a", "b", "word", "Word", "word", "word", ""}) table.add(word);
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"b", 2}, {"a", 1}, {"word", 3}, {"Word", 1}, {"", 1}};
    EXPECT_EQ(expected, entriesOf(table));

    EXPECT_EQ("word", table.find("word").word);
    EXPECT_EQ(3, table.find("word").count);
    EXPECT_EQ("", table.find("").word);
    // An absent word is answered with the entry 0 and count 1, so a caller has to compare the
    // word; the count does not reveal a miss.
    const WordEntry absent = table.find("missing");
    EXPECT_EQ("0", absent.word);
    EXPECT_EQ(1, absent.count);
    EXPECT_EQ("0", WordTable().find("anything").word);
}

TEST(WordTable, CollidingWordsAreKeptApart) {
    // Words sharing a home slot each keep their own count and are found again.
    WordTable probeTable;
    std::vector<std::string> sameSlot;
    const size_t target = 9999;  // the last slot, so the probe run wraps round to slot 0
    // The bound on n ends the search if the hash changes and too few words fall on the slot; the
    // assertion after the loop then reports it.
    for (int n = 0; sameSlot.size() < 3 && n < 200000; ++n) {
        if (probeTable.homeSlot(nthWord(n)) == target) sameSlot.push_back(nthWord(n));
    }
    ASSERT_EQ(3u, sameSlot.size());

    WordTable table;
    // Round 0 adds the first word, round 1 the first two, round 2 all three. That leaves counts 3,
    // 2 and 1, so a mix-up between colliding words shows in the counts.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < sameSlot.size(); ++i) {
            if (static_cast<int>(i) <= round) table.add(sameSlot[i]);
        }
    }
    ASSERT_EQ(3u, table.size());
    for (size_t i = 0; i < sameSlot.size(); ++i) {
        SCOPED_TRACE(sameSlot[i]);
        EXPECT_EQ(sameSlot[i], table.entry(i).word);
        EXPECT_EQ(static_cast<int32_t>(3 - i), table.entry(i).count);
        EXPECT_EQ(sameSlot[i], table.find(sameSlot[i]).word);
    }
}

TEST(WordTable, CommonTableWordsAreNotCounted) {
    WordTable common;
    for (const char* word : {"the", "of", "0"}) common.add(word);
    WordTable page;
    // The page table only points at the common table, which therefore has to outlive it. Adding to
    // the page leaves the common table at its 3 words.
    page.commonTable = &common;
    for (const char* word : {"the", "then", "of", "the", "0"}) page.add(word);
    // "0" is what find() answers for an absent word, so it is never taken as common.
    const std::vector<std::pair<std::string, int32_t>> expected = {{"then", 1}, {"0", 1}};
    EXPECT_EQ(expected, entriesOf(page));
    EXPECT_EQ(3u, common.size());
}

TEST(WordTable, GrowsPastTenThousandKeepingOrderAndCounts) {
    const int distinct = 25000;
    WordTable table;
    for (int n = 0; n < distinct; ++n) table.add(nthWord(n));
    // This pass runs after the table has grown, so words must be found at their new slots; a miss
    // would append a second entry instead of raising the count to 2.
    for (int n = 0; n < distinct; n += 2) table.add(nthWord(n));
    ASSERT_EQ(static_cast<size_t>(distinct), table.size());
    EXPECT_GT(table.slotCount(), 25000u);
    for (int n = 0; n < distinct; ++n) {
        const std::string word = nthWord(n);
        ASSERT_EQ(word, table.entry(n).word);
        ASSERT_EQ(n % 2 == 0 ? 2 : 1, table.entry(n).count) << word;
        ASSERT_EQ(word, table.find(word).word);
    }
    // nthWord yields letters only, so a word with a digit cannot have been added.
    EXPECT_EQ("0", table.find("notaword1").word);
}

TEST(WordTable, KeepsTenThousandSlotsUpToThreeQuartersFull) {
    WordTable table;
    // 7500 of 10000 slots is exactly three quarters and still allowed; the next distinct word
    // doubles the slots.
    for (int n = 0; n < 7500; ++n) table.add(nthWord(n));
    EXPECT_EQ(10000u, table.slotCount());
    table.add(nthWord(7500));
    EXPECT_EQ(20000u, table.slotCount());
    EXPECT_EQ(7501u, table.size());
}
