#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One distinct string and how often it was counted.
struct WordEntry {
    std::string word;
    int32_t count = 1;
};

// Hash of a word: each byte, taken as a signed 8-bit value, times one of 14 fixed primes by
// position; signed 32-bit arithmetic with wrap-around. The empty string hashes to 0.
int32_t hashWord(const std::string& word);

// Counts distinct strings and keeps them in order of first insertion. Open addressing with
// linear probing over a slot array that starts at 10000 slots and doubles once three quarters
// are taken, so a table never fills up; entries keep their positions for the table's life.
class WordTable {
public:
    WordTable();

    // Counts one occurrence of word; does nothing when the common table holds it.
    void add(const std::string& word);
    // Copy of the entry for word; an entry whose word is "0" (count 1) when absent.
    WordEntry find(const std::string& word) const;

    // Entries in order of first insertion. Read by position: add() may append while a caller
    // walks them, and a reference from entry() lasts only until the next add().
    size_t size() const { return entries.size(); }
    const WordEntry& entry(size_t position) const { return entries[position]; }

    // Slot that a probe for word starts at, with the current number of slots.
    size_t homeSlot(const std::string& word) const;
    size_t slotCount() const { return slots.size(); }

    const WordTable* commonTable = nullptr;  // not owned; words it holds are never counted

private:
    bool holds(const std::string& word, int32_t hash) const;
    // Slot holding word, or the empty slot where it would go.
    size_t probe(const std::string& word, int32_t hash) const;
    // Doubles the slots and re-places every entry in insertion order.
    void grow();

    struct Slot {
        int32_t position;  // in entries, or -1 when empty
        int32_t hash;      // hashWord of that entry's word
    };
    std::vector<Slot> slots;
    std::vector<WordEntry> entries;
};
