#include "front/CgiApp.h"

// Not built yet: writes nothing.
void CgiApp::writeSearchPage(std::string /*rest*/) {}
