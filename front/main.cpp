#include "db/Settings.h"
#include "front/Serve.h"

int main() {
    processSettings();  // read once at start, so a config warning comes before any page output
    return serveRequests();
}
