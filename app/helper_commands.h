// The pieces of the helper commands that are pure text work, for the commands and their tests.
#pragma once

#include <string>
#include <string_view>

namespace freshen {

// The file name that "download" takes from a URL: the text after the last "/" at or before the
// last "?" (before the end when there is none), up to the "?". False when there is no such "/".
bool DownloadNameFromUrl(std::u16string_view url, std::u16string* name);

// A name taken from a URL decides a path, so it must name a file directly inside the download
// folder: not "." or "..", and no backslash, slash, colon, control character or character that
// Windows forbids in file names (< > " | ? *). Nor "%" or "!": the command interpreter expands
// them in a path it is given later (%NAME% and !NAME!), so the file could not be named safely
// again. The empty name is let through: it names the folder itself, and the write fails on it.
bool IsPlainFileName(std::u16string_view name);

// The installer copy's name: the text after the source's last backslash or slash, or the
// whole source.
std::u16string SetupFileName(std::u16string_view source);

// A copy's name must name a file in the private folder and survive the command interpreter's
// line unchanged: not empty, "." or "..", and no "%" or "!" (which cmd.exe expands even
// inside quotes, so the line would start and delete other files than the checked copy).
bool IsSafeSetupName(std::u16string_view name);

// The command interpreter's parameter line of "run_setup", nine pieces:
//   /c ""<copy>" <arguments> & del "<copy>" & rmdir "<folder>""
std::u16string BuildSetupParameters(std::u16string_view copy, std::u16string_view arguments,
                                    std::u16string_view folder);

}  // namespace freshen
