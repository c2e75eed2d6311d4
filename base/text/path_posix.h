// POSIX backend only: the program's paths (backslashes, UTF-16) to and from the system's.
#pragma once

#include <string>
#include <string_view>

namespace freshen {

// Each backslash becomes a slash, the text UTF-8. False when the text cannot be converted
// (a lone high surrogate) or holds a NUL; a path that cannot be named is not opened at all.
bool ToSystemPath(std::u16string_view path, std::string* out);

// The system's path in the program's form: UTF-8 read as UTF-16, slashes as backslashes.
std::u16string FromSystemPath(std::string_view path);

}  // namespace freshen
