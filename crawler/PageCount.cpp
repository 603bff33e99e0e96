/*
 * Turns the text of a form field into a page count that stays within a cap, plus a sentence for
 * the user when the text was not taken as written.
 */
#include "crawler/PageCount.h"

#include <sstream>

namespace {

bool isPlainNumber(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t");
    // The first non-digit must lie past the last non-blank: "12 " gives 2 > 1, "1 2" gives 1 < 2,
    // and digits to the end give npos, the largest value.
    return text.find_first_not_of("0123456789", first) > last;
}

}  // namespace

PageCount readPageCount(const std::string& field, uint32_t maxPages) {
    // Stream extraction as the form has always been read: "12abc" is 12, a number too large
    // for 32 bits the largest one.
    int32_t count = 0;
    std::istringstream(field) >> count;
    PageCount result;
    result.pages = count < 0 || static_cast<uint32_t>(count) > maxPages
                       ? maxPages
                       : static_cast<uint32_t>(count);
    // Tested before the cap, so "-5" gets this notice, with maxPages as its number.
    if (!isPlainNumber(field)) {
        result.notice = "the number of pages \"" + field + "\" is not a whole number: crawling " +
                        std::to_string(result.pages) + " pages";
    } else if (count < 0 || static_cast<uint32_t>(count) > maxPages) {
        result.notice = "at most " + std::to_string(maxPages) +
                        " pages are crawled at a time: crawling " + std::to_string(maxPages) +
                        " pages";
    }
    return result;
}
