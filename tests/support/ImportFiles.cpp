#include "tests/support/ImportFiles.h"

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

std::string timingLinePattern(int pageCount) {
    return "<font size=5 color=red>Added " + std::to_string(pageCount) +
           R"( Pages in [0-9]+(\.[0-9]+)? seconds ~[0-9]+(\.[0-9]+)?(e-[0-9]+)? seconds a page\.</font>)";
}

std::vector<std::string> importBodyLines(const std::string& out, int pageCount) {
    const std::string head = responseStart() + pageHead("Vornik Import", false, false) + logoLine();
    const std::string tail = pageTail(pageCount) + responseEnd();
    if (out.size() < head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        return {"(the response does not have the import page's head, logo and tail)"};
    }
    return splitLines(out.substr(head.size(), out.size() - head.size() - tail.size()));
}

OutputCapture::OutputCapture()
    : savedOut(std::cout.rdbuf(out.rdbuf())), savedErr(std::cerr.rdbuf(err.rdbuf())) {}

OutputCapture::~OutputCapture() {
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
}

std::string OutputCapture::takeOut() {
    std::string text = out.str();
    out.str("");
    return text;
}

std::string OutputCapture::takeErr() {
    std::string text = err.str();
    err.str("");
    return text;
}
