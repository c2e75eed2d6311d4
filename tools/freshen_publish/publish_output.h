// freshen-publish's outputs: whole files that appear complete or not at all, and the names the
// tool shows in its messages. Paths are UTF-8 text as the user gave them; the file functions
// are the platform's (publish_output_posix.cpp, publish_output_win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace freshen::publish {

// Writes bytes to path: first to a new temporary file beside it (".<name>.<random>.tmp"), which
// is flushed to disk and then renamed over path, so path holds either what it held before or all
// of bytes. A new file is readable by all (POSIX: 0666 less the umask; Windows: the folder's
// inherited access). True on success; false with *error (one line naming the file), and no
// temporary file left, when anything fails (the folder missing or not writable, path a folder,
// the disk full).
bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string* error);

// Creates path holding bytes, readable and writable by its owner alone (POSIX: mode 0600;
// Windows: a protected DACL granting the current user only), and never replaces anything
// already there (a file, a link, a folder): the bytes go to a temporary file beside it, which is
// then linked (POSIX) or moved without replacing (Windows) to path, so path appears complete or
// not at all. False with *error when path exists or anything fails; no temporary file is left.
bool CreatePrivateFile(const std::string& path, std::string_view bytes, std::string* error);

// True when anything is at path, a dangling link included (nothing at path is followed).
bool EntryExists(const std::string& path);

// True when the file path would lie in folder or below it, links resolved (Windows: letter
// case ignored). Paths that cannot be resolved count as outside; writing them fails on its own.
bool LiesInside(const std::string& path, const std::string& folder);

// Overwrites the bytes of a secret (a private key's PEM) before its memory is given back, in a
// way the compiler does not drop.
void EraseSecret(std::string* secret);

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

// The platform's text of a system error code (POSIX: errno, "No such file or directory";
// Windows: GetLastError, from FormatMessageW, without its final full stop and line end).
std::string SystemErrorText(int code);

// The library that does the tool's cryptography, for messages: "OpenSSL" or "BCrypt".
extern const char kCryptoLibrary[];

}  // namespace freshen::publish
