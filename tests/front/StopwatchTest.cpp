#include "front/Stopwatch.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

TEST(Stopwatch, ElapsedTimeSurvivesTheWrapOfTheMillisecondCount) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t start;
        int32_t stop;
        double seconds;
    };
    const Case cases[] = {
        {0, 0, 0.0},
        {0, 1500, 1.5},
        {1000, 1001, 0.001},
        // A process resident for 24.8 days: the count passes from the largest value to the
        // smallest between the readings.
        {kMax - 499, kMin + 500, 1.0},
        {-2000, -500, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.stop));
        EXPECT_DOUBLE_EQ(c.seconds, elapsedSeconds(c.start, c.stop));
    }
}
