// "run_setup", end to end: the built program copies a signed installer (the recorder) into the
// machine's private folder, checks the copy and starts it without waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/exit_codes.h"
#include "base/files/files.h"
#include "base/files/private_folder.h"
#include "base/system/system.h"
#include "base/text/text.h"
#include "tests/support/folder_access.h"
#include "tests/support/fs_links.h"
#include "tests/support/test_env.h"
#include "update/run_lock.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> RecordedArgs(const std::string& record) {
  std::vector<std::string> args;
  size_t at = 0;
  while ((at = record.find("arg=", at)) != std::string::npos) {
    size_t end = record.find('\n', at);
    args.push_back(record.substr(at + 4, end - at - 4));
    at = end;
  }
  return args;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class RunSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    ASSERT_FALSE(private_folder_.empty());
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    RemoveForeignCopies(private_folder_);
    ASSERT_FALSE(fs::exists(FsPath(private_folder_)));
    source_dir_ = MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source_ = source_dir_ + u"\\Setup.exe";
    fs::copy_file(FsPath(RecorderPath()), FsPath(source_));
    fs::permissions(FsPath(source_), fs::perms::owner_all);
  }

  void UseSignature(const std::u16string& signature) {
    fs::copy_file(FsPath(signature), FsPath(source_ + u".sig"),
                  fs::copy_options::overwrite_existing);
  }

  RunResult RunSetup(std::vector<std::u16string> extra) {
    return RunSetupWith(CommandLinePath(source_), extra);
  }

  // source_word as typed on the command line, run in working_dir when given.
  RunResult RunSetupWith(const std::u16string& source_word, std::vector<std::u16string> extra,
                         const std::u16string& working_dir = u"") {
    std::vector<std::u16string> args = {u"run_setup", source_word};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(ProgramPath(), args,
                      {{"FRESHEN_RECORD_FILE", EnvPath(source_dir_ + u"\\record.txt")},
                       {"FRESHEN_RECORD_WAIT_FOR", EnvPath(source_dir_ + u"\\release")}},
                      working_dir);
  }

  // Waits until the started installer has recorded itself; its record.
  std::string WaitForRecord() {
    std::u16string record_path = source_dir_ + u"\\record.txt";
    WaitFor([&] { return ReadWholeFile(record_path).find("arg=") != std::string::npos; });
    return ReadWholeFile(record_path);
  }

  // Lets a waiting installer end; true once it has removed its copy and the folder.
  bool ReleaseInstaller() {
    WriteWholeFile(source_dir_ + u"\\release", "go");
    return WaitFor([&] { return !fs::exists(FsPath(private_folder_)); });
  }

  std::u16string PrivateCopyRecord(const std::u16string& name) {
    return u"exe=" + Utf8ToWide(EnvPath(private_folder_ + u"\\" + name)) + u"\n";
  }

  std::u16string private_folder_, source_dir_, source_;
};

TEST_F(RunSetupTest, StartsTheCheckedCopyWithoutWaitingAndItCleansUp) {
  struct Case {
    bool embedded;
    std::vector<std::string> args;
  };
  const Case cases[] = {{true, {"/open_agent", "/SILENT"}}, {false, {"/open_agent"}}};
  UseSignature(RecorderPath() + u".sig");
  for (const auto& c : cases) {
    fs::remove(FsPath(source_dir_ + u"\\release"));
    fs::remove(FsPath(source_dir_ + u"\\record.txt"));
    RunResult r = RunSetup(c.embedded ? std::vector<std::u16string>{u"/embedded"}
                                      : std::vector<std::u16string>{});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.output, "");  // without /embedded on Windows it would go to a console: none
    std::u16string record_path = source_dir_ + u"\\record.txt";
    ASSERT_TRUE(
        WaitFor([&] { return ReadWholeFile(record_path).find("arg=") != std::string::npos; }));
    std::string record = ReadWholeFile(record_path);
    EXPECT_EQ(RecordedArgs(record), c.args) << record;
    EXPECT_NE(Lower(record).find(Lower("exe=" + EnvPath(private_folder_ + u"\\Setup.exe") + "\n")),
              std::string::npos)
        << record;
    // The program has ended while the installer still waits for its release.
    EXPECT_EQ(record.find("ended"), std::string::npos) << record;
    WriteWholeFile(source_dir_ + u"\\release", "go");
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(FsPath(private_folder_)); }))
        << "the copy and the folder are removed after the installer ends";
    EXPECT_TRUE(
        WaitFor([&] { return ReadWholeFile(record_path).find("ended") != std::string::npos; }));
  }
}

// However the installer's path is written, what starts is the checked copy in the private
// folder, and nothing is written beside that folder.
TEST_F(RunSetupTest, PathFormsStartTheCheckedCopyFromThePrivateFolder) {
  UseSignature(RecorderPath() + u".sig");
  fs::create_directories(FsPath(source_dir_ + u"\\sub"));
  std::u16string slashes = CommandLinePath(source_);
  for (auto& c : slashes)
    if (c == u'\\') c = u'/';
  struct Case {
    const char* what;
    std::u16string word;
    std::u16string working_dir;
  };
  const Case cases[] = {
      {"slashes", slashes, u""},
      {"relative", u"Setup.exe", source_dir_},
      {"relative with ..", u"../Setup.exe", source_dir_ + u"\\sub"},
      {"dotted", CommandLinePath(source_dir_ + u"\\sub\\..\\.\\Setup.exe"), u""},
  };
  // Where a copy named by the text after the last backslash of "..\\Setup.exe"-like words
  // would have landed: beside the private folder.
  std::u16string beside = private_folder_.substr(0, private_folder_.rfind(u'\\')) + u"\\Setup.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(FsPath(source_dir_ + u"\\release"));
    fs::remove(FsPath(source_dir_ + u"\\record.txt"));
    RunResult r = RunSetupWith(c.word, {u"/embedded"}, c.working_dir);
    EXPECT_EQ(r.exit_code, 0u);
    std::string record = WaitForRecord();
    EXPECT_NE(Lower(record).find(Lower(WideToUtf8Lenient(PrivateCopyRecord(u"Setup.exe")))),
              std::string::npos)
        << record;
    EXPECT_FALSE(fs::exists(FsPath(beside)));
    EXPECT_TRUE(ReleaseInstaller());
  }
}

// Another program of the same account swaps an unsigned installer in at the copy's name as
// fast as it can, over and over: whatever the moment, what starts is the checked copy, or
// nothing (the swapped file failed the check).
TEST_F(RunSetupTest, FileSwappedInForTheCheckedCopyNeverRuns) {
  UseSignature(RecorderPath() + u".sig");
  const fs::path copy = FsPath(private_folder_ + u"\\Setup.exe");
  const fs::path staged = FsPath(private_folder_ + u"\\swap.tmp");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(FsPath(source_dir_ + u"\\release"));
    fs::remove(FsPath(source_dir_ + u"\\record.txt"));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      while (!stop) {
        std::error_code ec;
        fs::copy_file(FsPath(UnsignedRecorderPath()), staged, fs::copy_options::overwrite_existing,
                      ec);
        if (ec) continue;  // no folder yet, or a held file in the way
        fs::rename(staged, copy, ec);
        if (!ec) ++swaps;
      }
    });
    RunResult r = RunSetup({u"/embedded"});
    std::u16string record_path = source_dir_ + u"\\record.txt";
    if (r.exit_code == 0u)
      WaitFor([&] { return ReadWholeFile(record_path).find("arg=") != std::string::npos; });
    stop = true;
    swapper.join();
    std::error_code ec;
    fs::remove(staged, ec);
    // Started, refused by the check (the swapped file was checked), or not copied (a swapped
    // file took the name first): never run unchecked.
    EXPECT_TRUE(r.exit_code == 0u || r.exit_code == ExitCode(-6) || r.exit_code == ExitCode(-10))
        << r.exit_code;
    std::string record = ReadWholeFile(record_path);
    EXPECT_EQ(record.find("tag=unsigned"), std::string::npos) << record;
    if (r.exit_code == 0u) {
      EXPECT_NE(record.find("arg=/open_agent"), std::string::npos) << record;
    }
    WriteWholeFile(source_dir_ + u"\\release", "go");
    if (r.exit_code == 0u)
      WaitFor([&] { return ReadWholeFile(record_path).find("ended") != std::string::npos; });
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    RemoveForeignCopies(private_folder_);
  }
}

// cmd.exe expands %...% and !...! even inside quotes, so such a name would start (and delete)
// another file than the checked copy; an empty, "." or ".." name names no file in the folder.
TEST_F(RunSetupTest, UnsafeNamesCopyNothingAndStartNothing) {
  const std::u16string names[] = {u"..%HOMEPATH%.exe", u"%TEMP%", u"a!b!.exe"};
  for (const auto& name : names) {
    SCOPED_TRACE(WideToUtf8Lenient(name));
    std::u16string source = source_dir_ + u"\\" + name;
    fs::copy_file(FsPath(source_), FsPath(source), fs::copy_options::overwrite_existing);
    fs::copy_file(FsPath(RecorderPath() + u".sig"), FsPath(source + u".sig"),
                  fs::copy_options::overwrite_existing);
    RunResult r = RunSetupWith(CommandLinePath(source), {u"/embedded"});
    EXPECT_EQ(r.exit_code, ExitCode(-10));
    EXPECT_FALSE(fs::exists(FsPath(private_folder_)));
  }
  // Ends in a separator: no name at all.
  RunResult r = RunSetupWith(CommandLinePath(source_dir_) + u"/", {u"/embedded"});
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_FALSE(fs::exists(FsPath(private_folder_)));
  EXPECT_EQ(ReadWholeFile(source_dir_ + u"\\record.txt"), "");  // nothing was ever started
}

TEST_F(RunSetupTest, ForeignSignatureLeavesNeitherCopyNorFolder) {
  UseSignature(BinaryDir() + u"\\fixtures\\signed_0.bin.sig");
  RunResult r = RunSetup({u"/embedded"});
  EXPECT_EQ(r.exit_code, ExitCode(-6));
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(fs::exists(FsPath(private_folder_)));
  EXPECT_EQ(ReadWholeFile(source_dir_ + u"\\record.txt"), "");  // never started
}

// The installation's stored root decides which keys may sign an installer: one that cannot be
// read (or an "addons" that is a link, which hides it) leaves no key, so the command refuses
// with its line before anything is copied, and nothing runs. Without a stored root the
// built-in one applies and the same installer starts.
TEST_F(RunSetupTest, UnreadableStoredRootStartsNothing) {
  UseSignature(RecorderPath() + u".sig");
  const std::u16string install = MakeScratchDir(PerTestName("run_setup_root_install"));
  const std::u16string elsewhere = MakeScratchDir(PerTestName("run_setup_root_elsewhere"));
  const std::u16string addons = install + u"\\addons";
  const std::string damaged =
      "\\addons\\~root.json: no installer is started until a release "
      "named by /version: and /update: has been installed";
  RemoveFolderLink(addons);  // one a killed run left behind
  bool linked = false;       // Wine shows the link as a folder: it is only removed as a link
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string line_end;  // "" when the installer starts; else the line's end, after start
    const char* start = "DAMAGED ";
  };
  const Case cases[] = {
      {"no JSON", [&] { WriteWholeFile(addons + u"\\~root.json", "{\"version\":"); }, damaged},
      {"letter case differs", [&] { WriteWholeFile(addons + u"\\~ROOT.json", "[]"); }, damaged},
      {"a folder at its name", [&] { fs::create_directories(FsPath(addons + u"\\~root.json")); },
       damaged},
      {"addons is a link",
       [&] {
         fs::remove_all(FsPath(addons));
         ASSERT_TRUE(MakeFolderLink(addons, elsewhere));
         linked = true;
       },
       "\\addons REFUSED: the updater keeps its records (~release.json, ~root.json) only in a "
       "real folder; remove the link (as administrator) and run again",
       "LINK AT "},
      {"no stored root", [] {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (linked) {
      ASSERT_TRUE(RemoveFolderLink(addons));
      linked = false;
    }
    fs::remove_all(FsPath(addons));
    fs::create_directories(FsPath(addons));
    fs::remove(FsPath(source_dir_ + u"\\record.txt"));
    c.make();
    RunResult r = RunSetup({u"/embedded", u"/path:" + CommandLinePath(install)});
    if (c.line_end.empty()) {
      EXPECT_EQ(r.exit_code, 0u) << r.output;
      EXPECT_NE(WaitForRecord().find("arg=/open_agent"), std::string::npos);
      EXPECT_TRUE(ReleaseInstaller());
      continue;
    }
    EXPECT_EQ(r.exit_code, ExitCode(-6)) << r.output;
    const std::string end = c.line_end + ProgramLineEnd();
    EXPECT_TRUE(r.output.rfind(c.start, 0) == 0 && r.output.size() > end.size() &&
                r.output.compare(r.output.size() - end.size(), end.size(), end) == 0 &&
                r.output.find('\n') == r.output.size() - 1)
        << r.output;
    EXPECT_FALSE(fs::exists(FsPath(private_folder_))) << "nothing copied";
    EXPECT_EQ(ReadWholeFile(source_dir_ + u"\\record.txt"), "");  // never started
  }
  if (linked) RemoveFolderLink(addons);
}

TEST_F(RunSetupTest, MissingSignatureKeepsAFolderThatHoldsOtherFiles) {
  fs::create_directories(FsPath(private_folder_));
  WriteWholeFile(private_folder_ + u"\\other.bin", "x");
  RunResult r = RunSetup({u"/embedded"});
  EXPECT_EQ(r.exit_code, ExitCode(-6));
  EXPECT_FALSE(fs::exists(FsPath(private_folder_ + u"\\Setup.exe")));
  EXPECT_EQ(ReadWholeFile(private_folder_ + u"\\other.bin"), "x");
  DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
}

TEST_F(RunSetupTest, MissingSourceIsACopyFailure) {
  fs::remove(FsPath(source_));
  RunResult r = RunSetup({u"/embedded"});
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(fs::exists(FsPath(private_folder_)));
}

TEST_F(RunSetupTest, FileAtTheFolderNameIsReplacedByAFreshFolder) {
  UseSignature(RecorderPath() + u".sig");
  WriteWholeFile(private_folder_, "not a folder");
  RunResult r = RunSetup({u"/embedded"});
  EXPECT_EQ(r.exit_code, 0u);
  std::u16string record_path = source_dir_ + u"\\record.txt";
  ASSERT_TRUE(
      WaitFor([&] { return ReadWholeFile(record_path).find("arg=") != std::string::npos; }));
  EXPECT_TRUE(IsOwnersOnlyFolder(private_folder_));
  WriteWholeFile(source_dir_ + u"\\release", "go");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(FsPath(private_folder_)); }));
}

// A foreign private folder (not private, holding a link) is moved aside whole: its content
// is never deleted nor entered, and the installer runs from a new private folder.
TEST_F(RunSetupTest, ForeignFolderIsMovedAsideWithItsContent) {
  UseSignature(RecorderPath() + u".sig");
  std::u16string target = source_dir_ + u"\\target";
  fs::create_directories(FsPath(target));
  WriteWholeFile(target + u"\\keep.txt", "keep");
  fs::create_directories(FsPath(private_folder_));
  WriteWholeFile(private_folder_ + u"\\planted.txt", "planted");
  ASSERT_TRUE(MakeFolderLink(private_folder_ + u"\\link", target));
  ASSERT_TRUE(OpenFolderToEveryone(private_folder_));
  RunResult r = RunSetup({u"/embedded"});
  EXPECT_EQ(r.exit_code, 0u);
  std::u16string record_path = source_dir_ + u"\\record.txt";
  ASSERT_TRUE(
      WaitFor([&] { return ReadWholeFile(record_path).find("arg=") != std::string::npos; }));
  EXPECT_EQ(ReadWholeFile(target + u"\\keep.txt"), "keep");
  std::vector<std::u16string> aside = ForeignCopiesOf(private_folder_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadWholeFile(aside[0] + u"\\planted.txt"), "planted");
  WriteWholeFile(source_dir_ + u"\\release", "go");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(FsPath(private_folder_)); }));
  EXPECT_TRUE(RemoveFolderLink(aside[0] + u"\\link"));
  RemoveForeignCopies(private_folder_);
}

// The same private folder as an update's: while another run holds the lock, run_setup waits
// and copies and starts nothing; once it is free, it goes on, and its own lock file goes with
// it, so that the folder is removed when the installer ends.
TEST_F(RunSetupTest, WaitsWhileAnotherRunHoldsTheLock) {
  UseSignature(RecorderPath() + u".sig");
  FolderHandle folder;
  ASSERT_TRUE(NtSuccess(OpenPrivateFolder(private_folder_, &folder)));
  RunLock held;
  ASSERT_EQ(TakeRunLock(&folder, 0, &held), RunLockResult::kHeld);
  bool started_while_held = false;
  // Held long enough for the program to start and find it taken, whatever the machine's pace.
  std::thread letting_go([&] {
    SleepMilliseconds(8000);
    started_while_held = fs::exists(FsPath(private_folder_ + u"\\Setup.exe")) ||
                         ReadWholeFile(source_dir_ + u"\\record.txt") != "";
    held = RunLock();
  });
  RunResult r = RunSetup({u"/embedded"});
  letting_go.join();
  folder.Close();
  EXPECT_FALSE(started_while_held);
  EXPECT_EQ(r.output, ProgramLines({"Waiting for another update to finish"}));
  EXPECT_EQ(r.exit_code, 0u);
  std::string record = WaitForRecord();
  EXPECT_NE(Lower(record).find(Lower(WideToUtf8Lenient(PrivateCopyRecord(u"Setup.exe")))),
            std::string::npos)
      << record;
  EXPECT_TRUE(ReleaseInstaller()) << "the lock file is gone with the copy";
}

// An update started with run_setup waits for its lock, and the installer's clean-up may remove
// the private folder under the waiting run once run_setup has let go: the run makes the folder
// again and goes on. Neither ever ends with the lock refused, in either order.
TEST_F(RunSetupTest, UpdateBesideRunSetupNeverFindsTheLockUnusable) {
  UseSignature(RecorderPath() + u".sig");
  WriteWholeFile(source_dir_ + u"\\release", "go");  // each installer ends as soon as it starts
  const std::u16string download = MakeScratchDir(PerTestName("setup_and_update_download"));
  const std::u16string install = MakeScratchDir(PerTestName("setup_and_update_install"));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    RunResult setup;
    std::thread other([&] { setup = RunSetup({u"/embedded"}); });
    RunResult update = RunProgram(ProgramPath(), {u"update", u"K", u"/step:scan", u"/embedded",
                                                  u"/path:" + CommandLinePath(install),
                                                  u"/temp:" + CommandLinePath(download)});
    other.join();
    EXPECT_EQ(setup.exit_code, 0u) << setup.output;
    EXPECT_EQ(update.output.find("cannot be used"), std::string::npos) << update.output;
    EXPECT_EQ(update.output.find("still running"), std::string::npos) << update.output;
    EXPECT_EQ(update.exit_code, ExitCode(kExitNothingPending)) << update.output;
    // This round's installer has ended and cleaned up before the next one starts.
    WaitFor([&] { return !fs::exists(FsPath(private_folder_ + u"\\Setup.exe")); });
  }
}

}  // namespace
}  // namespace freshen::test
