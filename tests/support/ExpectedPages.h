#pragma once

#include <string>

// Exact text of the fixed page pieces, for comparing whole responses. Every line ends with "\n".

std::string optionsScript();
// Page head from the opening head tag to the opening body tag and its line break.
std::string pageHead(const std::string& titleHtml, bool linkStyle, bool breakAfterHead);
// Options panel with the count line, then the closing body tag (no line break).
std::string pageTail(int pageCount);
std::string homePage(bool resetDone, int pageCount);
// The closing html tag written when the request object goes away.
std::string responseEnd();
// The logo paragraph linked to the home page, as the listing, import and link pages write it.
std::string logoLine();
