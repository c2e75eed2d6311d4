// Checks of names and relative paths that come from outside (a server's file list, an add-on
// id) before they decide where a file is written, read, moved or deleted. They accept only what
// stays inside the folder it is joined to, names the same file on Windows and POSIX, and cannot
// reach a device.
#pragma once

#include <string_view>

namespace freshen {

// True when name is one plain file or folder name: not empty, not "." or "..", not ending with
// a dot or a space (Windows drops those, so two names would meet), holding no control character
// (below U+0020) and none of \ / : < > " | ? *, and not a reserved device name (CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, and COM or LPT with a superscript 1, 2 or 3) in any ASCII letter
// case, alone or followed by an extension or by spaces ("nul.txt", "Com1.log", "CON .x").
bool IsSafePathComponent(std::u16string_view name);

// True when path is a relative path of one or more components, each IsSafePathComponent, joined
// by single backslashes: so no leading, trailing or doubled backslash, no drive, no "..", no
// forward slash.
bool IsSafeRelativePath(std::u16string_view path);

}  // namespace freshen
