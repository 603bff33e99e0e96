#include "front/BoundedInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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
    size_t length = 0;
    for (const char c : declared) {
        if (c < '0' || c > '9') {
            why = "The request's length is not a number of bytes.";
            return;
        }
        if (length > maxBytes) break;  // already too long; no overflow however many digits follow
        length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length > maxBytes) {
        why = "The request's body is too large: the most accepted is " +
              std::to_string(maxBytes) + " bytes.";
        return;
    }
    body.resize(length);
    size_t done = 0;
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
    const size_t count = std::min(length, body.size() - position);
    std::memcpy(data, body.data() + position, count);
    position += count;
    return count;
}

std::string BoundedInput::getenv(const char* varName) {
    if (!why.empty() && std::strcmp(varName, "CONTENT_LENGTH") == 0) return "";
    return source.getenv(varName);
}
