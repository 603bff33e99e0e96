#include <iostream>

#include "db/DbSettings.h"
#include "front/CgiApp.h"
#include "front/Html.h"

int main() {
    dbSettings();  // read once at start, so a config warning comes before any page output
    try {
        // Inner scope: the CgiApp writes its closing tag while an exception passes, before the
        // message below.
        CgiApp app;
        app.dispatch();
    } catch (const std::exception& error) {
        std::cout << htmlEscape(error.what()) << std::flush;
    } catch (...) {
        std::cout << "unexpected error" << std::flush;
    }
    return 0;
}
