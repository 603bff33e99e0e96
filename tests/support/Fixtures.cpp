/*
 * Returns the fixtures folder as the macro VORNIK_TEST_FIXTURES_DIR holds it.
 */
#include "tests/support/Fixtures.h"

std::string fixturesDirectory() {
    return VORNIK_TEST_FIXTURES_DIR;
}
