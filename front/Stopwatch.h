#pragma once

#include <cstdint>

// Milliseconds since the process started, as a signed 32-bit count.
int32_t processMilliseconds();

// Two readings of the millisecond clock; elapsed seconds between them.
class Stopwatch {
public:
    void start() { startReading = processMilliseconds(); }
    void stop() { stopReading = processMilliseconds(); }
    double seconds() const { return (stopReading - startReading) / 1000.0; }

private:
    int32_t startReading = 0;
    int32_t stopReading = 0;
};
