/*
 * Helps import tests write input files, capture the standard streams and check the resulting page.
 * Timing lines vary from run to run, so they are parsed piece by piece instead of compared as
 * text. The body of a response is found by cutting off the exact head and tail that the expected
 * page pieces give.
 */
#include "tests/support/ImportFiles.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "tests/support/CgiRun.h"
#include "tests/support/ExpectedPages.h"

void writeImportFile(const std::string& directory, const std::string& relativePath,
                     const std::string& contents) {
    const std::filesystem::path path = std::filesystem::path(directory) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << contents;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// Reads a finite, non-negative number at text[position] and moves past it.
bool readSeconds(const std::string& text, size_t& position, double& value) {
    // strtod takes fixed and exponent forms alike, such as 0.25 and 1.5e-05. It also takes "inf"
    // and "nan", which the finite check turns away.
    const char* start = text.c_str() + position;
    char* end = nullptr;
    value = std::strtod(start, &end);
    if (end == start || !std::isfinite(value) || value < 0) return false;
    position += end - start;
    return true;
}

// position must not lie beyond the end of text, or compare throws. It moves only on a match.
bool readText(const std::string& text, size_t& position, const std::string& expected) {
    if (text.compare(position, expected.size(), expected) != 0) return false;
    position += expected.size();
    return true;
}

// For 17 pages, "Added 17 Pages in 3.4 seconds ~0.2 seconds a page." inside its font tag gives
// seconds 3.4, secondsPerPage 0.2 and perPageText "0.2".
std::optional<TimingFigures> readTimingFrom(const std::string& line, size_t position,
                                            int pageCount) {
    TimingFigures figures;
    if (!readText(line, position,
                  "<font size=5 color=red>Added " + std::to_string(pageCount) + " Pages in ") ||
        !readSeconds(line, position, figures.seconds) ||
        !readText(line, position, " seconds ~")) {
        return std::nullopt;
    }
    const size_t perPageStart = position;
    if (!readSeconds(line, position, figures.secondsPerPage)) return std::nullopt;
    figures.perPageText = line.substr(perPageStart, position - perPageStart);
    // The line must end right after the closing tag, so trailing text makes it no timing line.
    if (!readText(line, position, " seconds a page.</font>") || position != line.size()) {
        return std::nullopt;
    }
    return figures;
}

}  // namespace

bool isTimingLine(const std::string& line, int pageCount, const std::string& before) {
    // A match proves that line is at least as long as before, so reading may start at
    // before.size().
    if (line.compare(0, before.size(), before) != 0) return false;
    return readTimingFrom(line, before.size(), pageCount).has_value();
}

std::optional<TimingFigures> readTimingLine(const std::string& line, int pageCount) {
    return readTimingFrom(line, 0, pageCount);
}

std::vector<std::string> importBodyLines(const std::string& out, int pageCount) {
    const std::string head = responseStart() + pageHead("Vornik Import", false, false) + logoLine();
    const std::string tail = pageTail(pageCount) + responseEnd();
    // The size check comes first so that head and tail cannot overlap and the subtractions cannot
    // wrap below zero.
    if (out.size() < head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        return {"(the response does not have the import page's head, logo and tail)"};
    }
    return splitLines(out.substr(head.size(), out.size() - head.size() - tail.size()));
}

OutputCapture::OutputCapture()
    : savedOut(std::cout.rdbuf(out.rdbuf())), savedErr(std::cerr.rdbuf(err.rdbuf())) {}

// The streams must get their old buffers back before out and err are destroyed, or later output
// would go to freed memory.
OutputCapture::~OutputCapture() {
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
}

std::string OutputCapture::takeOut() {
    std::string text = out.str();
    // Emptying the string keeps the same buffer object, so std::cout goes on writing into it.
    out.str("");
    return text;
}

std::string OutputCapture::takeErr() {
    std::string text = err.str();
    err.str("");
    return text;
}
