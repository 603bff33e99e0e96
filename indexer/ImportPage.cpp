#include "front/CgiApp.h"

// Not built yet: writes nothing.
void CgiApp::writeImportPage(std::string /*rest*/) {}
