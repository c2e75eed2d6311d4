// The order of an apply's system calls, from a trace of the real program (strace): every staged
// file reaches the disk (its own fsync, or a syncfs of the file system that holds its staging
// folder) before the rename that installs it, and the installation's folders after the last
// rename.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/releases.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

constexpr char kStrace[] = "/usr/bin/strace";

// An installation with one old file and a served release of three (one in a subfolder), the
// private folder empty before and after.
class ApplyTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tests/install_deps.sh)";
    DeleteDirectoryTree(private_folder + u"\\", u"", true);
    root = MakeScratchDir(PerTestName("apply_trace"));
    install = root + u"\\install";
    download = root + u"\\download";
    fs::create_directories(FsPath(install + u"\\sub"));
    WriteWholeFile(install + u"\\a.dll", "old a");
    ServeReleaseFiles(files, "r");
    ServeUpdateAnswer(AnswerWith("release", MakeSignedRelease(files, "r")));
  }
  void TearDown() override { DeleteDirectoryTree(private_folder + u"\\", u"", true); }

  const std::u16string private_folder = GetUpdaterTempDir();
  std::u16string root, install, download;
  const std::vector<ReleaseFile> files = {
      {u"a.dll", "new a"}, {u"sub\\b.dll", "new b"}, {u"c.dll", "new c"}};
};

TEST_F(ApplyTraceTest, StagedFilesAreFlushedBeforeTheirRenameAndFoldersAfter) {
  std::string log = EnvPath(root + u"\\trace.log");
  RunResult r =
      RunProgram(HostPath(kStrace),
                 {u"-f", u"-y", u"-o", Utf8ToWide(log), u"-e",
                  u"trace=fsync,fdatasync,syncfs,rename,renameat,renameat2",
                  Utf8ToWide(EnvPath(ProgramPath())), u"update", u"K", u"/channel:s", u"/embedded",
                  u"/path:" + CommandLinePath(install), u"/temp:" + CommandLinePath(download)},
                 // LeakSanitizer cannot work under a tracer.
                 {{"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.exit_code, 3u) << r.output;

  // fsync(5</path>) = 0, syncfs(5</folder>) = 0 and rename("/from", "/to") = 0 or
  // renameat(5</folder>, "name", 6</folder>, "name") = 0, in the order the program made them.
  const std::regex fsync_line(R"re(f(?:data)?sync\(\d+<([^>]*)>\) = 0)re");
  const std::regex syncfs_line(R"re(syncfs\(\d+<([^>]*)>\) = 0)re");
  const std::regex rename_line(
      R"re(rename(?:at2?)?\((?:(?:\d+<([^>]*)>|AT_FDCWD), )?"([^"]*)", (?:(?:\d+<([^>]*)>|AT_FDCWD), )?"([^"]*)".*= 0)re");
  auto joined = [](const std::ssub_match& folder, const std::ssub_match& name) {
    return folder.matched ? folder.str() + "/" + name.str() : name.str();
  };
  const std::string install_native = FsPath(install).string();
  std::vector<std::string> flushed;
  std::vector<std::string> synced;  // folders whose whole file system was written out
  size_t installed = 0;
  bool folder_flushed_after = false;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, fsync_line)) {
      flushed.push_back(m[1]);
      if (installed == files.size() && m[1] == install_native) folder_flushed_after = true;
    } else if (std::regex_search(line, m, syncfs_line)) {
      synced.push_back(m[1]);
      if (installed == files.size() && m[1] == install_native) folder_flushed_after = true;
    } else if (std::regex_search(line, m, rename_line)) {
      const std::string from = joined(m[1], m[2]), to = joined(m[3], m[4]);
      if (from.find("~staged") == std::string::npos || to.rfind(install_native + "/", 0) != 0 ||
          to.find(".freshen-staging") != std::string::npos)
        continue;
      // The staging folder holds it, so a syncfs of that folder reached its file system.
      const bool synced_before = std::any_of(synced.begin(), synced.end(), [&](const auto& folder) {
        return from.rfind(folder + "/", 0) == 0;
      });
      EXPECT_TRUE(synced_before || std::find(flushed.begin(), flushed.end(), from) != flushed.end())
          << from << " renamed before it was flushed";
      ++installed;
    }
  }
  EXPECT_EQ(installed, files.size()) << "each file installed by a rename";
  EXPECT_TRUE(folder_flushed_after) << "the installation folder flushed after the renames";
}

// A flush of the installation folder that fails after the renames (EIO injected by strace on
// every fsync or syncfs of that folder from then on): the renames may not last, so the run ends -17
// with the journal kept, and the next run, the fault gone, finishes the apply and reaches the
// release.
TEST_F(ApplyTraceTest, FolderFlushFailingAfterTheRenamesKeepsTheJournal) {
  // With the private folder on another volume the installation is flushed once before the
  // renames too (its staging folder), and that flush must pass.
  fs::create_directories(FsPath(private_folder));
  struct stat a, b;
  ASSERT_EQ(stat(FsPath(private_folder).c_str(), &a), 0);
  ASSERT_EQ(stat(FsPath(install).c_str(), &b), 0);
  const std::u16string when = a.st_dev == b.st_dev ? u"1+" : u"2+";
  const std::u16string native = Utf8ToWide(FsPath(install).string());
  std::vector<std::u16string> update = {u"update",
                                        u"K",
                                        u"/channel:s",
                                        u"/embedded",
                                        u"/path:" + CommandLinePath(install),
                                        u"/temp:" + CommandLinePath(download)};
  std::vector<std::u16string> words = {
      u"-f", u"-o", u"/dev/null", u"-P", native, u"-e", u"trace=fsync,fdatasync,syncfs", u"-e",
      u"inject=fsync,fdatasync:error=EIO:when=" + when, u"-e",
      // Counted apart; none comes before the renames.
      u"inject=syncfs:error=EIO:when=1+", Utf8ToWide(EnvPath(ProgramPath()))};
  words.insert(words.end(), update.begin(), update.end());
  RunResult r = RunProgram(HostPath(kStrace), words, {{"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.exit_code, 256u - 17) << r.output;
  EXPECT_NE(r.output.find("could not be flushed to the disk"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(FsPath(private_folder + u"\\apply-journal.txt")));

  r = RunProgram(ProgramPath(), update);
  EXPECT_EQ(r.output.rfind("Finished an interrupted update\n", 0), 0u) << r.output;
  EXPECT_EQ(r.exit_code, 0u) << r.output;
  for (const ReleaseFile& f : files) EXPECT_EQ(ReadWholeFile(install + u"\\" + f.path), f.content);
  EXPECT_FALSE(fs::exists(FsPath(private_folder + u"\\apply-journal.txt")));
  EXPECT_FALSE(fs::exists(FsPath(install + u"\\.freshen-staging")));
}

}  // namespace
}  // namespace freshen::test
