/*
 * Counts milliseconds from one steady-clock instant, so wall-clock changes cannot disturb
 * readings.
 */
#include "front/Stopwatch.h"

#include <chrono>

namespace {
const auto kProcessStart = std::chrono::steady_clock::now();
}

int32_t processMilliseconds() {
    const auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
    // Narrowing keeps the low 32 bits, which elapsedSeconds subtracts modulo 2^32.
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}
