// The scan of an installation, the scope of an update, and the marking of the files of a
// release that are missing from the installation or differ from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/release.h"

namespace freshen {

// The pattern lists that the scope words select, as constant tables of wildcard patterns of
// relative paths (WildcardMatch). "32\" and "64\" are folders of the installation.
inline constexpr std::u16string_view kCorePatterns[] = {
    u"32\\KdraDll.dll", u"32\\KdraSvc.exe", u"64\\KdraDll.dll", u"KdraCtl.exe",
    u"Keldorane*.exe",  u"KdraCtrl.exe",    u"KdraIni.exe",     u"KdraSvc.exe",
    u"KdraLaunch.exe",  u"KdraDll.dll",     u"KdraHostDll.dll", u"KdraDrv.sys",
    u"Manifest?.txt",
};
inline constexpr std::u16string_view kLanguagePatterns[] = {u"KdraMsg.dll", u"translations.7z"};
inline constexpr std::u16string_view kTemplatePatterns[] = {u"Templates.ini"};

// A constant table of patterns: its first element and its length.
struct PatternList {
  const std::u16string_view* patterns = nullptr;
  size_t count = 0;
};

// The pattern lists of a scope, tried in order; lists points into a constant table and is never
// owned. An empty filter (count 0) puts every file in scope.
struct ScopeFilter {
  const PatternList* lists = nullptr;
  size_t count = 0;
};

// Every file below folder (with or without a trailing backslash) that can be hashed, as a new
// release of which only files is filled: each SFile keyed by its path relative to folder
// ("32\KdraDll.dll"), with hash the lower-case hash text, url empty and state Unchanged.
// Every sub-folder and file is opened relative to its open folder without following a link,
// junction or other reparse point (folder itself may be reached through one: the user names
// it), and only regular files are hashed. A file that cannot be hashed, or a folder that
// cannot be listed (folder itself missing included), is left out silently, as is a folder
// whose path with its backslash is longer than 256 code units or a file whose path is longer
// than 255 (the limits of the path-based walk). The files are hashed on a pool of threads (one
// per core the process may run on, at most eight), file by file, so that the bytes spread over
// them whatever the folders hold; the result is the same as hashing one after another. Never
// null.
std::shared_ptr<SRelease> ScanInstallation(std::u16string_view folder);

// The filter of a scope word, compared exactly: "core" and "full" select the core, language and
// template lists, "meta" the language and template lists, "lang" the language list, "tmpl" the
// template list (in that order). Empty, so every file in scope, for any other word.
ScopeFilter MakeScopeFilter(std::u16string_view scope);

// True when filter is empty or one of its patterns matches the whole path. A path of at least
// five characters ending with ".sig" (exact case) is judged without that suffix: a signature
// file is in scope exactly when the file that it signs is.
bool IsInScope(const ScopeFilter& filter, std::u16string_view path);

// True when the whole text matches the whole pattern. "*" matches any run of characters,
// backslashes included (it does not stop at folders), "?" exactly one character; any other
// character matches itself with the ASCII letters A-Z taken as a-z (other letters must be
// equal). "*" and "?" in the text are ordinary characters. A NUL is an ordinary character too:
// both ends are given by the views' lengths.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text);

// Scans folder as ScanInstallation does, but hashes only the files that it looks up (the paths of
// record in scope; no other hash is ever used), and sets the state of every file of record, in
// FileMap order: Pending when its path is in scope and the installation holds no file under exactly
// that path (case-sensitive) or one whose hash text differs (exact comparison), Unchanged
// otherwise, out-of-scope files included; installed_hash gets the installed file's hash text
// (empty when none was found or out of scope). Returns the number of Pending files; 0 for a null
// record, which is left alone.
int32_t MarkChangedFiles(const std::shared_ptr<SFileList>& record, std::u16string_view folder,
                         const ScopeFilter& filter);

}  // namespace freshen
