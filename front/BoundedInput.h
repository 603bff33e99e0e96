#pragma once

#include <cstddef>
#include <string>

#include <cgicc/CgiInput.h>

// A request's input with its posted body read ahead, never more than a cap of it, so that no
// CONTENT_LENGTH can make cgicc allocate or wait for more. A request that is neither POST nor
// PUT has no body to read, as cgicc reads none for it.
class BoundedInput : public cgicc::CgiInput {
public:
    // Reads the body from `source`, which must outlive this input, at most maxBytes of it.
    BoundedInput(cgicc::CgiInput& source, size_t maxBytes);
    BoundedInput(const BoundedInput&) = delete;
    BoundedInput& operator=(const BoundedInput&) = delete;

    // Why the body was refused (too long, or a length that is not one or that the body does
    // not reach); "" when it was read whole. A refused body reads as none.
    const std::string& refusal() const { return why; }

    // The body read ahead, from where the last read ended.
    size_t read(char* data, size_t length) override;
    // The source's variable; CONTENT_LENGTH is "" when the body was refused.
    std::string getenv(const char* varName) override;

private:
    cgicc::CgiInput& source;
    std::string body;
    size_t position = 0;
    std::string why;
};
