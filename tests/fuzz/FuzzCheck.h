#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the run the way libFuzzer records a crash, so a broken property leaves its input behind
// as a reproducer. Not assert: the harnesses are built with NDEBUG.
inline void fuzzCheck(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}
