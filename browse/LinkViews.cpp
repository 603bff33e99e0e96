#include "front/CgiApp.h"

// Not built yet: write nothing.
void CgiApp::writeLinksToPage(std::string /*pageId*/) {}
void CgiApp::writeLinksFromPage(std::string /*pageId*/) {}
