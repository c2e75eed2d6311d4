// What an update's start makes of an apply that could not end well, end to end with the built
// program: no journal or state of one run may hold every later run up, and a journal is obeyed
// only for the installation it was written for.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/releases.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "update/journal.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& text) { return text + ProgramLineEnd(); }

class ApplyRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = MakeScratchDir(PerTestName("apply_recovery_" + name));
    install_ = root_ + u"\\install";
    download_ = root_ + u"\\download";
    ResetInstallation();
    ServeReleaseFiles(kFiles, "r");
    ServeUpdateAnswer(AnswerWith("release", MakeSignedRelease(kFiles, "r")));
  }
  void TearDown() override { DeleteDirectoryTree(private_folder_ + u"\\", u"", true); }

  RunResult Update(const std::u16string& install) {
    return RunProgram(ProgramPath(), {u"update", u"K", u"/channel:s", u"/embedded",
                                      u"/path:" + CommandLinePath(install),
                                      u"/temp:" + CommandLinePath(download_)});
  }

  // The release before: two of its files old, the third and its folders missing.
  void ResetInstallation() {
    fs::remove_all(FsPath(install_));
    fs::create_directories(FsPath(install_ + u"\\sub"));
    WriteWholeFile(install_ + u"\\a.dll", "old a");
    WriteWholeFile(install_ + u"\\sub\\b.dll", "old b");
  }

  void ExpectTheRelease() {
    for (const ReleaseFile& f : kFiles)
      EXPECT_EQ(ReadWholeFile(install_ + u"\\" + f.path), f.content) << WideToUtf8Lenient(f.path);
    EXPECT_FALSE(fs::exists(FsPath(private_folder_ + u"\\apply-journal.txt")));
  }

  // Writes text as the private folder's journal (the folder made private first).
  void PlantJournal(const std::string& text) {
    fs::create_directories(FsPath(private_folder_));
    fs::permissions(FsPath(private_folder_), fs::perms::owner_all);
    WriteWholeFile(private_folder_ + u"\\apply-journal.txt", text);
  }

  const std::vector<ReleaseFile> kFiles = {
      {u"a.dll", "new a"}, {u"sub\\b.dll", "new b"}, {u"lang\\fr\\c.dll", "new c"}};
  std::u16string private_folder_, root_, install_, download_;
};

// An update of a folder that does not exist ends -16 with a line naming it and leaves no
// journal, so that the next update of a real installation goes through.
TEST_F(ApplyRecoveryTest, MissingInstallationThenARealUpdate) {
  const std::u16string missing = root_ + u"\\missing";
  RunResult r = Update(missing);
  EXPECT_EQ(r.exit_code_signed(), IsWindowsBuild() ? -16 : 240) << r.output;
  EXPECT_NE(r.output.find(Line("Applying updates") + "Cannot open the installation folder " +
                          WideToUtf8Lenient(missing) + ": 0x"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(FsPath(private_folder_ + u"\\apply-journal.txt")));
  r = Update(install_);
  EXPECT_EQ(r.exit_code, 3u) << r.output;
  ExpectTheRelease();
}

// A journal that must not be obeyed is set aside with a line; the folder it names keeps every
// file, and the run goes on with its own update and reaches the release.
TEST_F(ApplyRecoveryTest, UntrustedJournalIsSetAsideAndTheRunGoesOn) {
  const std::u16string victim = root_ + u"\\victim";
  fs::create_directories(FsPath(victim));
  WriteWholeFile(victim + u"\\keep.dll", "keep");
  // A journal of an apply that added keep.dll to the victim folder, its list signed.
  auto journal_for = [&](const std::u16string& folder, const std::u16string& identity) {
    Journal j;
    j.phase = JournalPhase::kUndoing;
    j.install_folder = folder;
    j.install_identity = identity;
    j.staged_folder = private_folder_ + u"\\~staged";
    j.kept_folder = private_folder_ + u"\\~replaced";
    auto release = MakeSignedRelease({{u"keep.dll", "keep"}}, "r");
    j.signed_list = release;
    j.entries = {{u"keep.dll", HashTextOf("keep"), false, u""}};
    std::string text;
    EXPECT_TRUE(JournalToText(j, &text));
    return text;
  };
  struct Case {
    const char* what;
    std::function<std::string()> journal;
    const char* line;
  };
  const Case cases[] = {
      {"truncated", [&] { return journal_for(victim, u"1:1").substr(0, 60); },
       "The journal of an interrupted update was damaged and set aside as "},
      {"naming another folder", [&] { return journal_for(victim, u"1:1"); },
       "The journal of an interrupted update names the folder "},
      {"naming a folder that is gone", [&] { return journal_for(root_ + u"\\gone", u"1:1"); },
       "The journal of an interrupted update names the installation folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetInstallation();
    PlantJournal(c.journal());
    RunResult r = Update(install_);
    EXPECT_EQ(r.exit_code, 3u) << r.output;
    EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
    EXPECT_EQ(ReadWholeFile(victim + u"\\keep.dll"), "keep");
    ExpectTheRelease();
  }
}

}  // namespace
}  // namespace freshen::test
