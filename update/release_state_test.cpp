// The state record and the stored root on disk: what counts as none, as damaged, and what a
// later write keeps.
#include "update/release_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::FsPath;
using test::MakeScratchDir;
using test::PerTestName;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only a root that is not there means the built-in one; anything that hides where it would be
// fails closed.
TEST(StoredRootTest, OnlyAMissingRootIsNone) {
  const std::u16string scratch = MakeScratchDir(PerTestName("stored_root"));
  const fs::path base = FsPath(scratch);
  struct Case {
    const char* what;
    std::u16string folder;
    ReleaseStateFound expected;
  } cases[] = {
      {"no installation folder", scratch + u"\\missing", ReleaseStateFound::kNone},
      {"no addons folder", scratch + u"\\bare", ReleaseStateFound::kNone},
      {"no root in addons", scratch + u"\\empty", ReleaseStateFound::kNone},
      {"a stored root", scratch + u"\\stored", ReleaseStateFound::kRead},
      {"a file at addons", scratch + u"\\file", ReleaseStateFound::kDamaged},
      {"a link at addons to a folder holding a root", scratch + u"\\linked",
       ReleaseStateFound::kDamaged},
  };
  fs::create_directories(base / "bare");
  fs::create_directories(base / "empty" / "addons");
  Write(base / "stored" / "addons" / "~root.json", "{}");
  Write(base / "file" / "addons", "not a folder");
  Write(base / "elsewhere" / "~root.json", "{}");
  fs::create_directories(base / "linked");
  ASSERT_TRUE(test::MakeFolderLink(scratch + u"\\linked\\addons", scratch + u"\\elsewhere"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    EXPECT_EQ(LoadRootText(c.folder, &bytes), c.expected);
    EXPECT_EQ(bytes, c.expected == ReleaseStateFound::kRead ? "{}" : "");
  }
}

// Only a record that is surely not there means none; an "addons" that cannot be opened may hide
// one and fails closed like a damaged record (second signature asked for, no floor).
TEST(ReleaseStateTest, OnlyAMissingRecordIsNone) {
  const std::u16string scratch = MakeScratchDir(PerTestName("state_found"));
  const fs::path base = FsPath(scratch);
  const std::string record = "{\"secondSignature\":false,\"update\":1,\"version\":\"1.0\"}";
  struct Case {
    const char* what;
    std::u16string folder;
    ReleaseStateFound expected;
  } cases[] = {
      {"no installation folder", scratch + u"\\missing", ReleaseStateFound::kNone},
      {"no addons folder", scratch + u"\\bare", ReleaseStateFound::kNone},
      {"no record in addons", scratch + u"\\empty", ReleaseStateFound::kNone},
      {"a record", scratch + u"\\stored", ReleaseStateFound::kRead},
      {"a file at addons", scratch + u"\\file", ReleaseStateFound::kDamaged},
      {"a link at addons to a folder holding a record", scratch + u"\\linked",
       ReleaseStateFound::kDamaged},
      {"a dangling link at addons", scratch + u"\\dangling", ReleaseStateFound::kDamaged},
  };
  fs::create_directories(base / "bare");
  fs::create_directories(base / "empty" / "addons");
  Write(base / "stored" / "addons" / "~release.json", record);
  Write(base / "file" / "addons", "not a folder");
  Write(base / "elsewhere" / "~release.json", record);
  fs::create_directories(base / "linked");
  ASSERT_TRUE(test::MakeFolderLink(scratch + u"\\linked\\addons", scratch + u"\\elsewhere"));
  // Made to a folder that then goes (a test under Wine waits until the link is seen).
  fs::create_directories(base / "dangling");
  fs::create_directories(base / "nowhere");
  ASSERT_TRUE(test::MakeFolderLink(scratch + u"\\dangling\\addons", scratch + u"\\nowhere"));
  fs::remove(base / "nowhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseState state;
    EXPECT_EQ(LoadReleaseState(c.folder, &state), c.expected);
    EXPECT_EQ(state.second_signed, c.expected == ReleaseStateFound::kDamaged);
    EXPECT_EQ(state.version, c.expected == ReleaseStateFound::kRead ? u"1.0" : u"");
    if (c.expected == ReleaseStateFound::kDamaged) {
      EXPECT_FALSE(MarkAddonThirdSigned(c.folder));
    }
  }
  EXPECT_EQ(Read(base / "elsewhere" / "~release.json"), record);
  EXPECT_FALSE(fs::exists(base / "nowhere"));
}

// The add-ons' requirement is written into the record, kept by a later write of the release's
// values, and never written over a damaged record.
TEST(ReleaseStateTest, AddonThirdSignatureIsKeptAndNeverWrittenOverDamage) {
  const std::u16string install = MakeScratchDir(PerTestName("addon_third"));
  const fs::path record = FsPath(install) / "addons" / "~release.json";
  ReleaseState state;
  ASSERT_TRUE(MarkAddonThirdSigned(install));
  ASSERT_EQ(LoadReleaseState(install, &state), ReleaseStateFound::kRead);
  EXPECT_TRUE(state.addon_third_signed);
  EXPECT_FALSE(state.second_signed);
  state.version = u"2.0";
  state.update = 3;
  state.second_signed = true;
  ASSERT_TRUE(SaveReleaseState(install, state));
  ASSERT_EQ(LoadReleaseState(install, &state), ReleaseStateFound::kRead);
  EXPECT_TRUE(state.addon_third_signed);
  EXPECT_EQ(state.version, u"2.0");

  Write(record,
        "{\"version\":\"2.0\",\"update\":3,\"secondSignature\":true,"
        "\"addonThirdSignature\":1}");
  EXPECT_EQ(LoadReleaseState(install, &state), ReleaseStateFound::kDamaged);
  const std::string damaged = Read(record);
  EXPECT_FALSE(MarkAddonThirdSigned(install));
  EXPECT_EQ(Read(record), damaged);
}

}  // namespace
}  // namespace freshen
