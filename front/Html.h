#pragma once

#include <string>

// Outside text made safe for HTML text and attribute values: & < > " ' become
// &amp; &lt; &gt; &quot; &#39;.
std::string htmlEscape(const std::string& text);
