#include "front/CgiApp.h"

// Not built yet: writes nothing.
void CgiApp::writeAddPage(std::string /*rest*/) {}
