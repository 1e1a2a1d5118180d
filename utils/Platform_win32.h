// Text conversions shared by the Windows platform files (never included on
// other platforms).
#pragma once

#include <string>

namespace Platform {

// UTF-8 to UTF-16; false on invalid UTF-8 (`out` untouched).
bool utf8ToWide(const std::string& utf8, std::wstring& out);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string wideToUtf8(const std::wstring& w);

}  // namespace Platform
