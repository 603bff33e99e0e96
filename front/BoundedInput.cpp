/*
 * Reads a posted body in the constructor, after checking its stated length against the cap, and
 * then serves it from memory. Either the body is complete or why holds the reason and the body is
 * empty; read and getenv both depend on that.
 */
#include "front/BoundedInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/Text.h"

namespace {

bool hasBody(std::string method) {
    // cgicc compares the method without regard to case.
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return method == "POST" || method == "PUT";
}

}  // namespace

BoundedInput::BoundedInput(cgicc::CgiInput& source, size_t maxBytes) : source(source) {
    if (!hasBody(source.getenv("REQUEST_METHOD"))) return;
    const std::string declared = source.getenv("CONTENT_LENGTH");
    // An absent length is an empty body to cgicc; anything else must be plain decimal digits.
    uint64_t declaredLength = 0;
    const Decimal read =
        declared.empty() ? Decimal::Read : readDecimal(declared, maxBytes, declaredLength);
    if (read == Decimal::NotDigits) {
        why = "The request's length is not a number of bytes.";
        return;
    }
    if (read == Decimal::TooLarge) {
        why = "The request's body is too large: the most accepted is " +
              std::to_string(maxBytes) + " bytes.";
        return;
    }
    const size_t length = static_cast<size_t>(declaredLength);
    body.resize(length);
    size_t done = 0;
    // The source may deliver fewer bytes than asked, so reading goes on until the length is
    // reached or 0 signals the end.
    while (done < length) {
        const size_t got = source.read(&body[done], length - done);
        if (got == 0) break;
        done += got;
    }
    if (done < length) {
        body.clear();
        why = "The request's body is shorter than its stated length.";
    }
}

size_t BoundedInput::read(char* data, size_t length) {
    // position never passes body.size(), so the subtraction can't wrap; once all is read, count is
    // 0.
    const size_t count = std::min(length, body.size() - position);
    std::memcpy(data, body.data() + position, count);
    position += count;
    return count;
}

std::string BoundedInput::getenv(const char* varName) {
    // Hiding the length keeps cgicc from expecting a body that was refused.
    if (!why.empty() && std::strcmp(varName, "CONTENT_LENGTH") == 0) return "";
    return source.getenv(varName);
}
