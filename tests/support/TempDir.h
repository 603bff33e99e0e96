#pragma once

#include <string>
#include <vector>

// Every directory and file under root, as paths relative to it, sorted.
std::vector<std::string> entriesUnder(const std::string& root);

// A fresh directory under the system temp directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }

private:
    std::string root;
};
