// Feeds arbitrary query strings to the dispatch planner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "front/Dispatch.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    const std::vector<DispatchStep> steps = planDispatch(query);

    fuzzCheck(steps.size() <= 7, "each writer runs at most once");
    fuzzCheck(query.size() > 5 || steps.empty(),
              "a query of five characters or less is the home page");
    // Writers run in keyword order, each on what is left after its keyword: a shorter tail of
    // the query than the writer before it received.
    std::string previousRest = query.size() > 5 ? query.substr(5) : "";
    for (size_t i = 0; i < steps.size(); ++i) {
        const DispatchStep& step = steps[i];
        if (i > 0) fuzzCheck(steps[i - 1].writer < step.writer, "writers run in keyword order");
        fuzzCheck(step.rest.size() < previousRest.size(), "a keyword is taken off the rest");
        fuzzCheck(previousRest.compare(previousRest.size() - step.rest.size(), std::string::npos,
                                       step.rest) == 0,
                  "the rest is a tail of the query");
        previousRest = step.rest;
    }
    return 0;
}
