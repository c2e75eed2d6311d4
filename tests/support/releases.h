// Signed releases for the tests, made now with the development key, with their files served
// by the local test server (tests/support/test_server.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "update/release.h"

namespace freshen::test {

struct ReleaseFile {
  std::u16string path;  // backslashes, as in a release
  std::string content;
};

// The lower-case hash text of content.
std::u16string HashTextOf(const std::string& content);

// The release that json (a JSON object's text) describes; nullptr, with a test failure, when the
// text is no JSON object.
std::shared_ptr<SRelease> ReleaseFromText(const std::string& json);

// A release of files, each with its content's hash and the URL https://<files host>/<folder>/
// <path with slashes>, signed now over its file list (VerifyRelease accepts it when the program
// was built with the development key). The other members are left as a fresh release has them.
std::shared_ptr<SRelease> MakeSignedRelease(const std::vector<ReleaseFile>& files,
                                            const std::string& folder);

// Signs record's file list now (its signature member is replaced).
void SignFileList(SFileList* record);

// The development key's signature of text, made now, in base64 as documents carry it.
std::u16string SignTextBase64(const std::string& text);

// Gives release its second signature, over its covered fields as they are now.
void SignSecond(SRelease* release);

// size bytes from a xorshift generator started at seed (not 0): no coding makes them smaller,
// so that a slow answer of them stays slow.
std::string Incompressible(size_t size, uint32_t seed = 2463534242u);

// A patch from old to result as "zstd --patch-from" makes it (old as the prefix, a window of
// 2^20, long-distance matching, with a checksum); "" when zstd fails.
std::string ZstdPatch(const std::string& old, const std::string& result);

// Serves each file's content where MakeSignedRelease's URLs point.
void ServeReleaseFiles(const std::vector<ReleaseFile>& files, const std::string& folder);

// The update server's answer: an object holding the release under member ("release" or
// "update"), and, when addons_json is not empty, that JSON text under "addons".
std::string AnswerWith(const std::string& member, const std::shared_ptr<SRelease>& release,
                       const std::string& addons_json = "");

}  // namespace freshen::test
