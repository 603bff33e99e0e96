#include "db/DbSettings.h"
#include "front/Serve.h"

int main() {
    dbSettings();  // read once at start, so a config warning comes before any page output
    return serveRequests();
}
