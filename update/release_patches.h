// The patch members of a release's file entries: each file's "size" and its "patches", each
// patch with "from" (the installed file's SHA-256 it applies to), "url", "size" and "hash" (the
// patch's own SHA-256). Read, written, checked, and the lines they add to the third signature's
// text. Only a third-signed release may use them (update/trust.h decides on the signature).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "update/release.h"

namespace freshen {

// Reads "size" and "patches" of each file object of files into the entry of files_map with the
// same "path" (the last object of a path wins, as FilesFromJson). A size that is no whole
// number from 0 to 10^15 - 1 reads as kSizeInvalid; a "patches" value that is not an array, or an
// element that is not an object, reads as a patch with empty texts, which CheckFilePatches
// refuses. Texts of another JSON type read as empty.
void FilePatchesFromJson(const JsonArray& files, FileMap& files_map);

// Adds "size" (when not kSizeAbsent) and "patches" (when there are any, in their order, each
// with "from", "hash", "size", "url") to a file's JSON entry, so that documents without them
// keep their form exactly.
void FilePatchesToJson(const SFile& file, JsonObject* entry);

// True when every file's size is absent or valid and every patch is well-formed: its file has a
// size; from and hash are 64 lower-case hex digits; its size is 1 or more; its url is not empty;
// from is not the file's own hash; no two patches of one file share a from. False with *why
// (naming the file) otherwise: such a release is refused, as one with an unsafe path is.
bool CheckFilePatches(const FileMap& files, std::u16string* why);

// The lines the patch members add to the third signature's text, after its file lines: for
// each file in FileMap order, "size:<path>:<size>" when it has a size, then one
// "patch:<path>:<from>:<size>:<hash>" per patch, sorted by from; UTF-8, each ended by a line
// feed, sizes in decimal. Empty when no file has a size or a patch (the text is then the third
// signature's as it is without patches). No value for text holding a lone high surrogate. The
// url is not signed: a patch is used only when it has its signed hash, as files are.
std::optional<std::string> PatchSignedLines(const FileMap& files);

// The third signature's text with the patch lines: text unchanged when PatchSignedLines is
// empty, else text, an empty line, then the lines. Both the check and the signing tool build
// the signed text through this. No value when PatchSignedLines has none.
std::optional<std::string> WithPatchSignedLines(std::string text, const FileMap& files);

// The file's patch for an installed file whose SHA-256 is installed_hash, or null.
const SPatch* FindPatch(const SFile& file, std::u16string_view installed_hash);

}  // namespace freshen
