#include "front/CgiApp.h"

// Not built yet: writes nothing.
void CgiApp::writePageListing(std::string /*rest*/) {}
