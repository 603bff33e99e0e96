/*
 * Creates a uniquely named scratch directory that lives as long as its object, and lists a
 * directory tree in sorted order, whatever order the file system gives.
 */
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

std::vector<std::string> entriesUnder(const std::string& root) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        entries.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TempDir::TempDir() {
    const std::string pattern = (std::filesystem::temp_directory_path() / "vornik-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy, which
    // afterwards holds the real path.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    root = buffer.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which would end the program
    // from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
