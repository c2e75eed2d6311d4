// The update command and a download folder that someone else could change: it stops with one
// line naming the folder and why, and -10, before anything is fetched or read, and nothing
// behind the folder is touched. Each case is one that the platform can show: Linux refuses a
// link, another account's folder and one open to group or others; Windows refuses only a link
// there (its default is the user's own temporary folder), and Wine cannot make a folder
// another account's in a way the program would see as such. No case reaches the network: the
// refusal comes first. The update command takes its run lock in the machine's private folder
// first, so these share that folder with the other update tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text/text.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::u16string root;
  std::u16string victim;
  std::u16string download;

  explicit Fixture(const std::string& name) {
    root = MakeScratchDir(PerTestName("refusal_") + name);
    victim = root + u"\\victim";
    download = root + u"\\dl";
    fs::create_directories(FsPath(victim));
    WriteWholeFile(victim + u"\\KdraSvc.exe", "victim");
  }
  bool VictimUntouched() const {
    return ReadWholeFile(victim + u"\\KdraSvc.exe") == "victim" &&
           EntriesBelow(victim) == std::vector<std::string>{"KdraSvc.exe"};
  }
};

RunResult RunUpdate(const std::u16string& download, std::vector<std::u16string> words) {
  words.push_back(u"/temp:" + CommandLinePath(download));
  words.push_back(u"/embedded");
  return RunProgram(ProgramPath(), words);
}

std::string Refusal(const std::u16string& download, const std::string& why) {
  return ProgramLines(
      {"Cannot use the download folder " + WideToUtf8Lenient(download) + ": " + why});
}

// The download folder itself a link to the victim folder: the fetched files would land there.
TEST(DownloadFolderRefusalTest, LinkAsTheDownloadFolderIsRefused) {
  Fixture f("link");
  ASSERT_TRUE(MakeFolderLink(f.download, f.victim));
  for (auto words :
       {std::vector<std::u16string>{u"install", u"Keldorane", u"/channel:stable", u"add:Tools"},
        std::vector<std::u16string>{u"update", u"Keldorane", u"/channel:stable", u"/step:apply"}}) {
    RunResult r = RunUpdate(f.download, words);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, ExitCode(-10)) << WideToUtf8Lenient(words[0]);
    EXPECT_EQ(r.output, Refusal(f.download, "it is a link"));
  }
  EXPECT_TRUE(f.VictimUntouched());
  EXPECT_TRUE(RemoveFolderLink(f.download));
}

// Another account made the folder first (as /tmp/keldorane-updater once was, mode 0777) and put
// a link at the add-on's name, "Tools", to the victim folder: root neither deletes through it
// nor writes into the folder. Made by the account nobody with setpriv, so root only.
TEST(DownloadFolderRefusalTest, AnotherAccountsFolderIsRefusedAndTheVictimKept) {
  if (IsWindowsBuild()) GTEST_SKIP() << "Windows refuses only a link as the download folder";
  Fixture f("foreign");
  fs::permissions(FsPath(f.root), fs::perms::all | fs::perms::sticky_bit);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string dl = HostPathOf(f.download);
  RunHostProgram("/bin/sh", {"-c", as_nobody + "mkdir -m 0777 '" + dl + "' && " + as_nobody +
                                       "ln -s '" + HostPathOf(f.victim) + "' '" + dl + "/Tools'"});
  if (!fs::is_symlink(FsPath(f.download + u"\\Tools")))
    GTEST_SKIP() << "needs root (setpriv) to act as another account";
  RunResult r = RunUpdate(f.download, {u"install", u"Keldorane", u"/channel:stable", u"add:Tools"});
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_EQ(r.output, Refusal(f.download, "it belongs to another account"));
  EXPECT_TRUE(f.VictimUntouched());
  std::vector<std::u16string> names;
  for (const auto& entry : fs::directory_iterator(FsPath(f.download)))
    names.push_back(entry.path().filename().u16string());
  EXPECT_EQ(names, std::vector<std::u16string>{u"Tools"}) << "nothing written";
}

// The account's own folder, but one that group or others may add to.
TEST(DownloadFolderRefusalTest, FolderOpenToOthersIsRefused) {
  if (IsWindowsBuild()) GTEST_SKIP() << "Windows refuses only a link as the download folder";
  Fixture f("open");
  fs::create_directories(FsPath(f.download));
  fs::permissions(FsPath(f.download), fs::perms::all);
  RunResult r = RunUpdate(f.download, {u"update", u"Keldorane", u"/channel:stable"});
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_EQ(r.output, Refusal(f.download, "group or others may write to it"));
  EXPECT_TRUE(EntriesBelow(f.download).empty());
}

}  // namespace
}  // namespace freshen::test
