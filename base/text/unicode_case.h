// Letter case of names as a Windows file system compares them: each UTF-16 code unit on its
// own through the Unicode simple uppercase mapping (one unit to one unit, so "ß" stays "ß" and
// a surrogate stays itself). One table serves both builds, so that the program and the
// publishing tool refuse the same names.
#pragma once

#include <string>
#include <string_view>

namespace freshen {

// The simple uppercase of unit, or unit itself when it has none.
char16_t SimpleUppercase(char16_t unit);

// text with every code unit through SimpleUppercase.
std::u16string SimpleUppercased(std::u16string_view text);

}  // namespace freshen
