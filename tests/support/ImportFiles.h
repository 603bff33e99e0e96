#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Writes contents to directory/relativePath, making the directories on the way.
void writeImportFile(const std::string& directory, const std::string& relativePath,
                     const std::string& contents);

// Whether line is `before` and then the import page's timing line for pageCount pages, with
// finite times in any format the stream writes them.
bool isTimingLine(const std::string& line, int pageCount, const std::string& before = "");

// The two figures of a timing line for pageCount pages; nothing when line is not one.
struct TimingFigures {
    double seconds = 0;
    double secondsPerPage = 0;
    std::string perPageText;  // as written, to tell "0" from a rounded figure
};
std::optional<TimingFigures> readTimingLine(const std::string& line, int pageCount);

// The lines an import page writes between its logo line and its page tail (with its count
// line); a single line saying so when the response does not have that frame.
std::vector<std::string> importBodyLines(const std::string& out, int pageCount);

// Sends std::cout and std::cerr to strings for its lifetime.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // What was written since the last call.
    std::string takeOut();
    std::string takeErr();

private:
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* savedOut;
    std::streambuf* savedErr;
};
