#pragma once

#include <string>
#include <vector>

// What a linking page's referers hold when it links to the page stored under `url`: the url
// followed by ";"; for a directory address also its index.html and index.php; for an address
// naming index.html or index.php also the forms that store the same page (its directory with
// and without the trailing "/", the directory's index.php).
std::vector<std::string> linkPatterns(const std::string& url);

// Text for a LIKE pattern that matches itself literally: "\", "%" and "_" are escaped with "\".
std::string escapeLikePattern(const std::string& text);

// The addresses of a referers text, each of which ends with ";". A last address without its ";"
// is kept as the last entry. An empty text gives one empty entry.
std::vector<std::string> splitReferers(const std::string& referers);
