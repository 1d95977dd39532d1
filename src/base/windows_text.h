#pragma once

// UTF-8 inside the program, UTF-16 at the Windows API. Only the Windows build compiles this.

#include <string>
#include <string_view>

namespace tideloom {

// Invalid UTF-8 becomes U+FFFD; so does an unpaired surrogate on the way back.
std::wstring utf16(std::string_view utf8);
std::string utf8(std::wstring_view utf16);

// The system's message for a Win32 error code, one line without a trailing period's line break;
// "error N" when the system has none.
std::string windows_error_text(unsigned long code);

}
