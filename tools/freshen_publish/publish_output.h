// freshen-publish's outputs: whole files that appear complete or not at all, and the names the
// tool shows in its messages.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace freshen::publish {

// Writes bytes to path: first to a new temporary file beside it (".<name>.<random>.tmp"), which
// is flushed to disk and then renamed over path, so path holds either what it held before or all
// of bytes. A new file gets mode & ~umask. True on success; false with *error (one line naming
// the file), and no temporary file left, when anything fails (the folder missing or not
// writable, path a folder, the disk full).
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error);

// Creates path holding bytes with exactly mode, and never replaces anything already there (a
// file, a link, a folder): the bytes go to a temporary file beside it, which is then linked to
// path, so path appears complete or not at all. False with *error when path exists or anything
// fails; no temporary file is left.
bool CreateNewFile(const std::string& path, std::string_view bytes, mode_t mode,
                   std::string* error);

// Reads the whole file at path, a regular file of at most max_size bytes (links followed: the
// user named it). False with *error otherwise.
bool ReadSmallFile(const std::string& path, size_t max_size, std::string* bytes,
                   std::string* error);

// Text for a message: control characters as \xNN, so that a name holding a line feed cannot
// break the one-line messages; invalid UTF-8 shows as it is.
std::string Shown(std::string_view text);
std::string Shown(std::u16string_view text);

// "1 file", "2 files": count and the word for one or for several.
std::string Counted(size_t count, std::string_view one, std::string_view several);

// The error text of errno value err ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace freshen::publish
