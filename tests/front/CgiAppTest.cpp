#include "front/CgiApp.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <cgicc/HTMLClasses.h>
#include <gtest/gtest.h>

#include "tests/support/ImportFiles.h"

namespace {

// A request handed over the way a FastCGI request is: variables and body from the input object,
// none from the process's environment.
class FixedInput : public cgicc::CgiInput {
public:
    FixedInput(std::map<std::string, std::string> variables, std::string body)
        : variables(std::move(variables)), body(std::move(body)) {}

    size_t read(char* data, size_t length) override {
        const size_t count = std::min(length, body.size() - position);
        std::memcpy(data, body.data() + position, count);
        position += count;
        return count;
    }

    std::string getenv(const char* name) override {
        const auto found = variables.find(name);
        return found == variables.end() ? "" : found->second;
    }

private:
    std::map<std::string, std::string> variables;
    std::string body;
    size_t position = 0;
};

FixedInput postedSearch(const std::string& body) {
    return FixedInput({{"REQUEST_METHOD", "POST"},
                       {"QUERY_STRING", "mode=search"},
                       {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                       {"CONTENT_LENGTH", std::to_string(body.size())},
                       {"REMOTE_ADDR", "192.0.2.7"},
                       {"HTTP_ORIGIN", "http://example.test"}},
                      body);
}

}  // namespace

TEST(CgiApp, ReadsTheRequestThroughItsInput) {
    OutputCapture output;
    FixedInput input = postedSearch("T1=zebra+crossing&search=Search");
    const CgiApp app(input);
    ASSERT_EQ(3u, app.formEntryCount());  // the two posted, then the query string's
    EXPECT_EQ("zebra crossing", app.formValue(0));
    EXPECT_EQ("search", app.formValue(2));
    EXPECT_EQ("192.0.2.7", app.requestVariable("REMOTE_ADDR"));
    EXPECT_EQ("http://example.test", app.requestVariable("HTTP_ORIGIN"));
    EXPECT_EQ("", app.requestVariable("HTTP_REFERER"));
    // The process's own environment is not the request's.
    EXPECT_EQ("", app.requestVariable("PATH"));
}

TEST(CgiApp, EachRequestStartsWithEveryTagClosed) {
    OutputCapture output;
    {
        FixedInput input = postedSearch("");
        const CgiApp first(input);
        output.takeOut();
        // A request that ends inside its head and body, as an exception would leave it.
        std::cout << cgicc::head() << cgicc::title() << cgicc::body() << std::endl;
        EXPECT_EQ("<head><title><body>\n", output.takeOut());
    }
    output.takeOut();
    FixedInput input = postedSearch("");
    const CgiApp second(input);
    output.takeOut();
    std::cout << cgicc::head() << cgicc::title() << cgicc::body() << std::endl;
    EXPECT_EQ("<head><title><body>\n", output.takeOut());
}
