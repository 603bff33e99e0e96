#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "db/Settings.h"
#include "front/CommandLine.h"
#include "front/Serve.h"

int main(int argc, char** argv) {
    processSettings();  // read once at start, so a config warning comes before any page output
    if (!startedAsCommand(argc, argv)) return serveRequests();
    try {
        return runCommand(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "vornik.exe: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "vornik.exe: unexpected error" << std::endl;
    }
    return kCommandFailed;
}
