/*
 * Runs keepableValidator over a table of header values and checks which ones it accepts.
 */
#include <gtest/gtest.h>

#include <string>

#include "crawler/ValidatorTable.h"
#include "db/Schema.h"

TEST(KeepableValidator, OnlyShortPrintableValidatorsAreKept) {
    struct Case {
        std::string validator;
        bool kept;
    };
    // The length limit is inclusive, and an empty validator is accepted. Control bytes, tab and
    // DEL among them, and bytes above ASCII are refused wherever they stand.
    const Case cases[] = {
        {"", true},
        {"\"abc-123\"", true},
        {"W/\"weak\"", true},
        {"Wed, 01 Jan 2025 00:00:00 GMT", true},
        {std::string(kMaxValidatorBytes, 'e'), true},
        {std::string(kMaxValidatorBytes + 1, 'e'), false},
        {"\"a\rInjected: yes\"", false},
        {"\"tab\there\"", false},
        {"\"caf\xc3\xa9\"", false},
        {"\"del\x7f\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("validator of " + std::to_string(c.validator.size()) +
                     " bytes: " + c.validator.substr(0, 40));
        EXPECT_EQ(c.kept, keepableValidator(c.validator));
    }
}
