#pragma once

#include <string>

// Where the crawl keeps its copy of the page at url, under importDirectory (which ends with "/"):
// the host and directory components of url (after "http://" or "https://") as directories, with the file "index.html" in the
// last one. A url without "/" is a file of that name in importDirectory itself, except a bare host
// name with one of the listed top-level domains, which gets a directory with an "index.html".
// Components "." and "..", empty ones and those holding a backslash or a NUL byte are left out,
// so the path always lies inside importDirectory. Creates the directories on the way; a failure
// there is ignored (opening the file then fails).
std::string pageFilePath(const std::string& importDirectory, std::string url);
