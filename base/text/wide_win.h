// The program's wide text handed to the W functions. char16_t and wchar_t have the same size and
// representation on Windows, so the text is passed as it is, never copied. Windows files only.
#pragma once

#include <string>

namespace freshen {

inline const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline const wchar_t* W(const std::u16string& text) { return W(text.c_str()); }
inline wchar_t* W(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
// For the calls that may write into their text (CreateProcessW's command line): the string's
// own buffer, which holds a terminating NUL.
inline wchar_t* W(std::u16string& text) { return W(text.data()); }

// The wide text a W function wrote, back in the program's type.
inline const char16_t* U16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

}  // namespace freshen
