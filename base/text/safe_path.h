// Checks of names and relative paths that come from outside (a server's file list, an add-on
// id) before they decide where a file is written, read, moved or deleted. They accept only what
// stays inside the folder it is joined to, names the same file on Windows and POSIX, and cannot
// reach a device.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace freshen {

// True when name is one plain file or folder name: not empty, not "." or "..", not ending with
// a dot or a space (Windows drops those, so two names would meet), holding no control character
// (below U+0020) and none of \ / : < > " | ? *, and not a reserved device name (CON, PRN, AUX,
// NUL, COM0-COM9, LPT0-LPT9, and COM or LPT with a superscript 1, 2 or 3) in any ASCII letter
// case, alone or followed by an extension or by spaces ("nul.txt", "Com1.log", "CON .x"), and
// not of the 8.3 short-name form: a base name (before the last dot) ending in "~" and one to six
// digits ("KDRASV~1.EXE"), which Windows may have given to another entry.
bool IsSafePathComponent(std::u16string_view name);

// True when name has the 8.3 short-name form that IsSafePathComponent refuses: Windows may give
// that name to another entry of the folder, so that the two would name one file.
bool IsShortNameForm(std::u16string_view name);

// True when path is a relative path of one or more components, each IsSafePathComponent, joined
// by single backslashes: so no leading, trailing or doubled backslash, no drive, no "..", no
// forward slash.
bool IsSafeRelativePath(std::u16string_view path);

// True when two of paths (relative paths, backslash-separated) would name one entry on a file
// system that ignores letter case, Unicode simple uppercase per UTF-16 unit
// (base/text/unicode_case.h): two equal paths, or a file that is also a folder of another path ("a"
// beside "A\x.dll"). *first and *second (when not null) receive the indexes of the first pair
// found, first < second. A list that holds such a pair is refused as a whole by the program and the
// publishing tool.
bool FindCollidingPaths(const std::vector<std::u16string_view>& paths, size_t* first,
                        size_t* second);

}  // namespace freshen
