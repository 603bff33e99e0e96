#pragma once

#include <cstdint>

// Milliseconds since the process started, as a signed 32-bit count (it wraps after 24 days).
int32_t processMilliseconds();

// Seconds from one reading to a later one, taken modulo 2^32, so that a resident process whose
// count wrapped between the readings still shows the time that passed.
inline double elapsedSeconds(int32_t startReading, int32_t stopReading) {
    return static_cast<int32_t>(static_cast<uint32_t>(stopReading) -
                                static_cast<uint32_t>(startReading)) /
           1000.0;
}

// Two readings of the millisecond clock; elapsed seconds between them.
class Stopwatch {
public:
    void start() { startReading = processMilliseconds(); }
    void stop() { stopReading = processMilliseconds(); }
    double seconds() const { return elapsedSeconds(startReading, stopReading); }

private:
    int32_t startReading = 0;
    int32_t stopReading = 0;
};
