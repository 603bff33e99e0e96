#pragma once

#include <string>

// The test fixtures folder of the source tree (tests/fixtures), without a trailing "/".
std::string fixturesDirectory();
