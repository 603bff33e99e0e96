#include "indexer/WordTable.h"

namespace {

const size_t kInitialSlots = 10000;
const int32_t kEmptySlot = -1;
const char kAbsentWord[] = "0";

const int32_t kPrimes[14] = {3433, 3557, 3559, 3571, 3581, 3583, 3593,
                             3607, 3613, 3617, 3623, 3631, 3637, 3643};

// Slot index for a hash with the given number of slots. The product is taken in 64 bits, so
// long words and the hash -2147483648 still land on a valid slot.
size_t slotFor(int32_t hash, size_t slotCount) {
    int64_t magnitude = hash;
    if (magnitude < 0) magnitude = -magnitude;
    const auto scaled = static_cast<int64_t>(static_cast<double>(magnitude) * 1.2323);
    return static_cast<size_t>(scaled) % slotCount;
}

}  // namespace

int32_t hashWord(const std::string& word) {
    // Unsigned arithmetic gives the signed 32-bit wrap-around without undefined behaviour.
    uint32_t sum = 0;
    size_t prime = 0;
    for (const char c : word) {
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)) *
                                     kPrimes[prime]);
        if (++prime == 14) prime = 0;
    }
    return static_cast<int32_t>(sum);
}

WordTable::WordTable() : slots(kInitialSlots, Slot{kEmptySlot, 0}) {}

void WordTable::add(const std::string& word) {
    const int32_t hash = hashWord(word);
    // find() answers "0" for an absent word, so a common table holding "0" never skips it.
    if (commonTable && word != kAbsentWord && commonTable->holds(word, hash)) return;
    Slot& slot = slots[probe(word, hash)];
    if (slot.position != kEmptySlot) {
        ++entries[slot.position].count;
        return;
    }
    slot = Slot{static_cast<int32_t>(entries.size()), hash};
    entries.push_back(WordEntry{word, 1});
    // Growing before the slots run out keeps probe sequences short and always ends them at
    // an empty slot.
    if (entries.size() * 4 > slots.size() * 3) grow();
}

WordEntry WordTable::find(const std::string& word) const {
    const Slot& slot = slots[probe(word, hashWord(word))];
    if (slot.position == kEmptySlot) return WordEntry{kAbsentWord, 1};
    return entries[slot.position];
}

size_t WordTable::homeSlot(const std::string& word) const {
    return slotFor(hashWord(word), slots.size());
}

bool WordTable::holds(const std::string& word, int32_t hash) const {
    return slots[probe(word, hash)].position != kEmptySlot;
}

size_t WordTable::probe(const std::string& word, int32_t hash) const {
    const size_t slotCount = slots.size();
    size_t slot = slotFor(hash, slotCount);
    // The hash is compared first: probe runs are long with this hash, and most strings met on
    // the way have the same length as the one sought.
    while (slots[slot].position != kEmptySlot &&
           (slots[slot].hash != hash || entries[slots[slot].position].word != word)) {
        if (++slot == slotCount) slot = 0;
    }
    return slot;
}

void WordTable::grow() {
    std::vector<Slot> old(slots.size() * 2, Slot{kEmptySlot, 0});
    old.swap(slots);
    std::vector<int32_t> hashes(entries.size());
    for (const Slot& slot : old) {
        if (slot.position != kEmptySlot) hashes[slot.position] = slot.hash;
    }
    const size_t slotCount = slots.size();
    for (size_t position = 0; position < entries.size(); ++position) {
        size_t slot = slotFor(hashes[position], slotCount);
        while (slots[slot].position != kEmptySlot) {
            if (++slot == slotCount) slot = 0;
        }
        slots[slot] = Slot{static_cast<int32_t>(position), hashes[position]};
    }
}
