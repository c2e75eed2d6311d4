// InstallAddon and the registry road of UninstallAddon on real folders, through the machine's
// private folder, with real installers and uninstallers: ".cmd" scripts under Wine (its
// cmd.exe and "reg"), shell scripts on Linux (the registry stand-in in a scratch folder), and
// the recorder as an installer program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "addons/install.h"
#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/files/files.h"
#include "base/host/registry.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/registry.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"
#include "update/apply.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::EnvPath;
using test::ProgramLineEnd;

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool Exists(const std::u16string& path) { return fs::exists(test::FsPath(path)); }

class InstallAddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    ASSERT_FALSE(private_folder_.empty());
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    root_ = test::MakeScratchDir(test::PerTestName("addon_install"));
    download_ = root_ + u"\\download";
    install_ = root_ + u"\\install";
    fs::create_directories(test::FsPath(download_));
    fs::create_directories(test::FsPath(install_ + u"\\addons"));
    fs::create_directories(test::FsPath(root_ + u"\\registry"));
    test::UseScratchRegistry(root_ + u"\\registry");
    key_ = test::TestRegistryKey("addon");
    addon_ = std::make_shared<SAddon>();
    addon_->id = u"Tool";
    addon_->uninstallKey = u"HKEY_LOCAL_MACHINE\\" + key_;
  }
  void TearDown() override {
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    test::DeleteRegistryKey(u"HKEY_LOCAL_MACHINE", key_);
  }

  // A file of the add-on, downloaded and checked: in its download folder, Ready.
  void Downloaded(const std::u16string& path, const std::string& content) {
    auto file = std::make_shared<SFile>();
    file->path = path;
    file->hash = test::HashTextOf(content);
    file->state = FileState::Ready;
    addon_->files[path] = file;
    std::u16string full = download_ + u"\\" + addon_->id + u"\\" + path;
    fs::create_directories(test::FsPath(full).parent_path());
    test::WriteWholeFile(full, content);
  }

  // The text of an installer script for this platform. It writes the path it was started as
  // to "script.txt" and the KDRAHOME it was given to "home.txt" in the installation folder,
  // then, with register set, leaves under the add-on's key an "UninstallString" that runs
  // uninst.cmd from the installer's folder; it ends with exit_code.
  std::string Installer(bool register_uninstaller, int exit_code = 0) {
    std::string key = WideToUtf8Lenient(key_);
    std::string code = std::to_string(exit_code);
    if (test::IsWindowsBuild()) {
      std::string text =
          "@echo off\r\n"
          "echo %~0> \"%KDRAHOME%\\script.txt\"\r\n"
          "echo %KDRAHOME%> \"%KDRAHOME%\\home.txt\"\r\n";
      if (register_uninstaller) {
        text += "reg add \"HKLM\\" + key +
                "\" /v UninstallString /d \"cmd.exe /c %~dp0uninst.cmd\" /f > nul\r\n";
      }
      return text + "exit /b " + code + "\r\n";
    }
    std::string text =
        "printf '%s' \"$0\" > \"$KDRAHOME/script.txt\"\n"
        "printf '%s' \"$KDRAHOME\" > \"$KDRAHOME/home.txt\"\n";
    if (register_uninstaller) {
      std::string folder = "$KDRA_REGISTRY_ROOT/HKEY_LOCAL_MACHINE/" + key;
      for (auto& c : folder) {
        if (c == '\\') c = '/';
      }
      text += "mkdir -p \"" + folder + "\"\n" +
              "printf '%s' \"/bin/sh $(dirname \"$0\")/uninst.cmd\" > \"" + folder +
              "/UninstallString\"\n";
    }
    return text + "exit " + code + "\n";
  }

  // The uninstaller that Installer registers: writes "uninstalled.txt" in the installation
  // folder and, with remove set, removes its "UninstallString".
  std::string Uninstaller(bool remove) {
    std::string key = WideToUtf8Lenient(key_);
    if (test::IsWindowsBuild()) {
      std::string text =
          "@echo off\r\necho done> \"" + EnvPath(install_) + "\\uninstalled.txt\"\r\n";
      if (remove) text += "reg delete \"HKLM\\" + key + "\" /v UninstallString /f > nul\r\n";
      return text;
    }
    std::string value = EnvPath(root_ + u"\\registry") + "/HKEY_LOCAL_MACHINE/" + key;
    for (auto& c : value) {
      if (c == '\\') c = '/';
    }
    std::string text = "printf done > \"" + EnvPath(install_) + "/uninstalled.txt\"\n";
    if (remove) text += "rm -f \"" + value + "/UninstallString\"\n";
    return text;
  }

  int32_t Install(std::string* out) {
    int32_t result = 0;
    *out = test::CaptureStdoutBytes([&] {
      result = InstallAddon(run_.get(), addon_, test::OpenedFolder(download_).get(), install_);
    });
    return result;
  }

  std::u16string UninstallString() {
    return ReadRegistryString(addon_->uninstallKey, u"UninstallString");
  }

  std::u16string Secured() { return private_folder_ + u"\\" + addon_->id; }
  bool InstallerRan() { return Exists(install_ + u"\\script.txt"); }

  test::LazyRunFolders run_;
  std::u16string private_folder_, root_, download_, install_, key_;
  std::shared_ptr<SAddon> addon_;
};

// A script installer runs from its checked copy, through the command interpreter whatever the
// letter case of its extension (a script is no program: nothing else could run it), with the
// installation folder in KDRAHOME; the uninstaller it registers removes it again, and the
// record's files are not touched on that road.
TEST_F(InstallAddonTest, ScriptInstallerRegistersAnUninstallerThatRemovesIt) {
  for (const char16_t* name : {u"\\inst.cmd", u"\\SETUP.BAT", u"\\sub\\Inst.Cmd"}) {
    SCOPED_TRACE(EnvPath(name));
    addon_->files.clear();
    addon_->installer = name;
    std::u16string folder = SplitPath(std::u16string(name).substr(1)).first;
    Downloaded(std::u16string(name).substr(1), Installer(true));
    Downloaded((folder.empty() ? u"" : folder.substr(1) + u"\\") + u"uninst.cmd",
               Uninstaller(true));
    Downloaded(u"data\\payload.bin", "payload");
    std::string out;
    ASSERT_EQ(Install(&out), 0);
    EXPECT_EQ(out, "");
    // Two backslashes stand between the secured folder and the value, as the value begins
    // with one.
    EXPECT_EQ(TrimEnd(test::ReadWholeFile(install_ + u"\\script.txt")),
              EnvPath(Secured() + u"\\" + name));
    EXPECT_EQ(TrimEnd(test::ReadWholeFile(install_ + u"\\home.txt")), EnvPath(install_));
    EXPECT_EQ(test::ReadWholeFile(Secured() + u"\\data\\payload.bin"), "payload");
    EXPECT_FALSE(Exists(install_ + u"\\data\\payload.bin")) << "an installer places the files";
    ASSERT_NE(UninstallString(), u"");

    test::WriteWholeFile(install_ + u"\\data.bin", "kept");
    addon_->installPath = u"\\";
    auto kept = std::make_shared<SFile>();
    kept->path = u"data.bin";
    addon_->files[u"data.bin"] = kept;
    EXPECT_EQ(UninstallAddon(addon_, install_), 0);
    EXPECT_TRUE(Exists(install_ + u"\\uninstalled.txt"));
    EXPECT_EQ(UninstallString(), u"");
    EXPECT_EQ(test::ReadWholeFile(install_ + u"\\data.bin"), "kept");
    addon_->installPath.clear();

    // Nothing registered any more: nothing to run, and done.
    fs::remove(test::FsPath(install_ + u"\\uninstalled.txt"));
    EXPECT_EQ(UninstallAddon(addon_, install_), 0);
    EXPECT_FALSE(Exists(install_ + u"\\uninstalled.txt"));
    fs::remove(test::FsPath(install_ + u"\\script.txt"));
  }
}

// Any other installer is started directly, its path in quotes, with the program's environment
// and KDRAHOME last, after an entry of that name that was there already.
TEST_F(InstallAddonTest, ProgramInstallerGetsKdraHomeAsItsLastEnvironmentEntry) {
  addon_->installer = u"\\Setup.exe";
  addon_->uninstallKey.clear();
  Downloaded(u"Setup.exe", test::ReadWholeFile(test::RecorderPath()));
  std::u16string record = root_ + u"\\record.txt";
  test::SetEnv("FRESHEN_RECORD_FILE", EnvPath(record));
  test::SetEnv("FRESHEN_RECORD_ENV", "1");
  test::SetEnv("KDRAHOME", "earlier");
  std::string out;
  int32_t result = Install(&out);
  test::UnsetEnv("KDRAHOME");
  test::UnsetEnv("FRESHEN_RECORD_ENV");
  EXPECT_EQ(result, 0);
  std::string text = test::ReadWholeFile(record);
  ASSERT_NE(text.find("ended"), std::string::npos) << "waited for until it ended: " << text;
  std::vector<std::string> env;
  for (size_t at = 0; (at = text.find("\nenv=", at)) != std::string::npos; ++at) {
    size_t end = text.find('\n', at + 1);
    env.push_back(text.substr(at + 5, end - at - 5));
  }
  // Wine adds variables of its own to every process it starts, after those it was given.
  auto added_by_wine = [](const std::string& entry) {
    return entry.rfind("WINE", 0) == 0 || entry.rfind("SystemDrive=", 0) == 0 ||
           entry.rfind("SystemRoot=", 0) == 0;
  };
  while (test::RunningUnderWine() && !env.empty() && added_by_wine(env.back())) env.pop_back();
  ASSERT_GE(env.size(), 2u) << text;
  EXPECT_EQ(env.back(), "KDRAHOME=" + EnvPath(install_));
  EXPECT_NE(std::find(env.begin(), env.end() - 1, "KDRAHOME=earlier"), env.end() - 1) << text;
  if (test::IsWindowsBuild()) {
    EXPECT_NE(text.find("\nline=\"" + EnvPath(Secured() + u"\\\\Setup.exe") + "\"\n"),
              std::string::npos)
        << text;
  }
}

// The command interpreter is the system's, not one that lies in the current folder.
TEST_F(InstallAddonTest, ScriptInstallerIgnoresACmdExeInTheCurrentFolder) {
  std::u16string planted = root_ + u"\\planted";
  fs::create_directories(test::FsPath(planted));
  fs::copy_file(test::FsPath(test::RecorderPath()), test::FsPath(planted + u"\\cmd.exe"));
  test::SetEnv("FRESHEN_RECORD_FILE", EnvPath(root_ + u"\\planted.txt"));
  addon_->installer = u"\\inst.cmd";
  addon_->uninstallKey.clear();
  Downloaded(u"inst.cmd", Installer(false));
  fs::path was = fs::current_path();
  fs::current_path(test::FsPath(planted));
  std::string out;
  int32_t result = Install(&out);
  fs::current_path(was);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(InstallerRan());
  EXPECT_FALSE(Exists(root_ + u"\\planted.txt"));
}

TEST_F(InstallAddonTest, UninstallKeyDecidesTheResultAfterTheInstallerRan) {
  struct Case {
    const char* what;
    bool with_key;
    bool registers;
    int exit_code;
    int32_t expected;
  };
  const Case cases[] = {
      {"no key: the exit code does not count", false, false, 3, 0},
      {"key, but nothing left under it", true, false, 0, kAddonInstallerFailed},
      {"key and UninstallString, failing exit code", true, true, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::DeleteRegistryKey(u"HKEY_LOCAL_MACHINE", key_);
    fs::remove(test::FsPath(install_ + u"\\script.txt"));
    addon_->files.clear();
    addon_->installer = u"\\inst.cmd";
    addon_->uninstallKey = c.with_key ? u"HKEY_LOCAL_MACHINE\\" + key_ : u"";
    Downloaded(u"inst.cmd", Installer(c.registers, c.exit_code));
    Downloaded(u"uninst.cmd", Uninstaller(true));
    std::string out;
    EXPECT_EQ(Install(&out), c.expected);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(InstallerRan());
    EXPECT_TRUE(Exists(Secured() + u"\\inst.cmd")) << "the secured copy stays";
  }
}

// A download changed after its check: nothing starts, and the add-on's secured copies are
// cleared (the private folder itself stays in use for the run).
TEST_F(InstallAddonTest, TamperedDownloadStartsNothing) {
  addon_->installer = u"\\inst.cmd";
  Downloaded(u"inst.cmd", Installer(true));
  Downloaded(u"z.dll", "checked");
  test::WriteWholeFile(download_ + u"\\Tool\\z.dll", "changed afterwards");
  std::string out;
  EXPECT_EQ(Install(&out), kAddonInstallerFailed);
  EXPECT_EQ(out,
            test::ProgramLines({"Failed to secure addon files - possible tampering detected"}));
  EXPECT_FALSE(InstallerRan());
  EXPECT_FALSE(Exists(Secured()));
  EXPECT_EQ(UninstallString(), u"");
}

// Another program of the same account swaps an unchecked script in at the secured
// installer's name as soon as the copy has passed its check: what runs is the checked copy,
// or nothing (the swap was seen by the check at the start).
TEST_F(InstallAddonTest, FileSwappedInForTheCheckedInstallerNeverRuns) {
  addon_->installer = u"\\inst.cmd";
  addon_->uninstallKey.clear();
  const std::string checked = Installer(false);
  Downloaded(u"inst.cmd", checked);
  // Secured after the installer (FileMap order): the window between its copy's check and its
  // start that a swapper aims at.
  Downloaded(u"z.bin", std::string(8 << 20, 'z'));
  const std::u16string unsigned_ran = install_ + u"\\unsigned.txt";
  const std::string unchecked = test::IsWindowsBuild()
                                    ? "@echo off\r\necho ran> \"" + EnvPath(unsigned_ran) + "\"\r\n"
                                    : "printf ran > \"" + EnvPath(unsigned_ran) + "\"\n";
  const fs::path copy = test::FsPath(Secured() + u"\\inst.cmd");
  const fs::path staged = test::FsPath(Secured() + u"\\swap.tmp");
  int ran = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    fs::remove(test::FsPath(install_ + u"\\script.txt"));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) {
        std::error_code ec;
        // Once the secured copy is there and whole, that is, after its own check.
        if (test::ReadWholeFile(Secured() + u"\\inst.cmd") != checked) continue;
        {
          std::ofstream out(staged, std::ios::binary | std::ios::trunc);
          if (!out) continue;  // no secured folder yet
          out << unchecked;
        }
        fs::rename(staged, copy, ec);  // refused while the checked copy is held (Windows)
      }
    });
    std::string out;
    int32_t result = Install(&out);
    stop = true;
    swapper.join();
    EXPECT_TRUE(result == 0 || result == kAddonInstallerFailed) << result;
    EXPECT_FALSE(Exists(unsigned_ran)) << "an unchecked installer ran";
    EXPECT_EQ(InstallerRan(), result == 0);
    if (result == 0) ++ran;
    DeleteDirectoryTree(Secured() + u"\\", u"", true);
  }
  // The swaps may win every check, but then nothing ran: the test is only as strong as the runs.
  std::cout << "the checked installer ran in " << ran << " of 8 rounds\n";
}

// An installer that is named but was not downloaded: the files are placed instead.
TEST_F(InstallAddonTest, MissingInstallerPlacesTheFilesOrHasNothingToDo) {
  addon_->installer = u"\\missing.cmd";
  addon_->uninstallKey.clear();
  Downloaded(u"a.dll", "a");
  Downloaded(u"sub\\b.dll", "b");
  std::string out;
  EXPECT_EQ(Install(&out), kAddonNothingToDo);
  EXPECT_EQ(out, "");
  addon_->installPath = u"\\plugins\\tool\\";
  EXPECT_EQ(Install(&out), 2);
  EXPECT_EQ(out, test::ProgramLines({"Applying updates", "\tInstalling: a.dll ... done",
                                     "\tInstalling: sub\\b.dll ... done"}));
  EXPECT_EQ(test::ReadWholeFile(install_ + u"\\plugins\\tool\\a.dll"), "a");
  EXPECT_EQ(test::ReadWholeFile(install_ + u"\\plugins\\tool\\sub\\b.dll"), "b");
  addon_->installPath = u"\\";
  EXPECT_EQ(Install(&out), 2);
  EXPECT_EQ(test::ReadWholeFile(install_ + u"\\a.dll"), "a");
}

// Values that are not signed and not in safe form never leave their folders and never start a
// program, even with a program of that name in place.
TEST_F(InstallAddonTest, UnsafeValuesStartNothingAndStayInTheirFolders) {
  addon_->uninstallKey.clear();
  for (const char16_t* installer : {u"\\..\\..\\Windows\\System32\\cmd.exe", u"\\a&b.cmd",
                                    u"\\%x%.cmd", u".cmd", u"inst.cmd"}) {
    SCOPED_TRACE(EnvPath(installer));
    addon_->files.clear();
    addon_->installer = installer;
    std::u16string name = installer;
    if (name.find(u"..") == std::u16string::npos) {
      Downloaded(name[0] == u'\\' ? name.substr(1) : name, Installer(false));
    }
    std::string out;
    EXPECT_EQ(Install(&out), kAddonNothingToDo);
    EXPECT_FALSE(InstallerRan());
  }
  addon_->installer.clear();
  addon_->files.clear();
  Downloaded(u"a.dll", "a");
  for (const char16_t* install_path : {u"\\..\\", u"C:\\x\\", u"x", u"\\x", u"\\..\\..\\"}) {
    SCOPED_TRACE(EnvPath(install_path));
    addon_->installPath = install_path;
    std::string out;
    EXPECT_EQ(Install(&out), kAddonNothingToDo);
    EXPECT_EQ(out, "");
  }
  addon_->installPath = u"\\plugins\\";
  for (const char16_t* id : {u"..", u"a\\b", u"", u"C:x", u"x&mkdir PWNED&"}) {
    SCOPED_TRACE(EnvPath(id));
    addon_->id = id;
    std::string out;
    EXPECT_EQ(Install(&out), kAddonNothingToDo);
    EXPECT_EQ(out, "");
  }
  // The run's private folder is open from the command's start: nothing was put in it.
  EXPECT_EQ(test::EntriesBelow(private_folder_), std::vector<std::string>{});
  EXPECT_EQ(test::EntriesBelow(install_), std::vector<std::string>{"addons"});
  std::vector<std::string> downloaded = {"Tool",         "Tool/%x%.cmd", "Tool/.cmd",
                                         "Tool/a&b.cmd", "Tool/a.dll",   "Tool/inst.cmd"};
  std::sort(downloaded.begin(), downloaded.end());
  EXPECT_EQ(test::EntriesBelow(download_), downloaded);
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(test::FsPath(root_)))
    top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"download", "install", "registry"}));
}

// The installer value is not signed: a file that merely lies in the download folder is never
// started, and the add-on counts as one without installer. On Windows, where names ignore
// case, a signed file in another ASCII letter case is the installer.
TEST_F(InstallAddonTest, InstallerThatIsNoSignedFileNeverStarts) {
  addon_->uninstallKey.clear();
  addon_->installer = u"\\inst.cmd";
  Downloaded(u"a.dll", "a");
  test::WriteWholeFile(download_ + u"\\Tool\\inst.cmd", Installer(false));
  std::string out;
  EXPECT_EQ(Install(&out), kAddonNothingToDo);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(InstallerRan());
  addon_->installPath = u"\\plugins\\";
  EXPECT_EQ(Install(&out), 1);
  EXPECT_FALSE(InstallerRan());
  EXPECT_EQ(test::EntriesBelow(install_ + u"\\plugins"), std::vector<std::string>{"a.dll"});
  EXPECT_FALSE(Exists(private_folder_ + u"\\Tool\\inst.cmd"));

  addon_->installPath.clear();
  addon_->installer = u"\\INST.cmd";
  Downloaded(u"inst.cmd", Installer(false));
  EXPECT_EQ(Install(&out), test::IsWindowsBuild() ? 0 : kAddonNothingToDo);
  EXPECT_EQ(InstallerRan(), test::IsWindowsBuild());
}

// The key is not signed, and "remove" runs what it holds: a key where another program has
// registered its uninstaller is never taken, on either road, and nothing starts; the key of
// the add-on's own record is, in any letter case and with any backslashes.
TEST_F(InstallAddonTest, UninstallKeyOfAnotherProgramIsNeverTaken) {
  std::u16string other = root_ + u"\\other_uninstall.cmd";
  test::WriteWholeFile(other, Uninstaller(false));
  std::u16string other_line = test::IsWindowsBuild()
                                  ? u"cmd.exe /c \"" + Utf8ToWide(EnvPath(other)) + u"\""
                                  : u"/bin/sh " + Utf8ToWide(EnvPath(other));
  ASSERT_TRUE(test::SetRegistryValue(u"HKEY_LOCAL_MACHINE", key_, u"UninstallString", other_line));
  addon_->uninstallKey = u"hkey_local_machine\\" + key_;
  addon_->installer = u"\\inst.cmd";
  Downloaded(u"inst.cmd", Installer(true));
  Downloaded(u"a.dll", "a");
  const std::string refused =
      test::ProgramLines({"Addon uninstall key is already used by another program: " +
                          WideToUtf8Lenient(addon_->uninstallKey)});
  std::string out;
  EXPECT_EQ(Install(&out), kAddonInstallerFailed);
  EXPECT_EQ(out, refused);
  EXPECT_FALSE(InstallerRan());
  EXPECT_FALSE(Exists(Secured())) << "nothing copied";

  addon_->installer.clear();
  addon_->installPath = u"\\plugins\\";
  EXPECT_EQ(Install(&out), kAddonInstallerFailed);
  EXPECT_EQ(out, refused);
  EXPECT_FALSE(Exists(install_ + u"\\plugins")) << "nothing placed";
  EXPECT_EQ(UninstallString(), other_line);
  EXPECT_FALSE(Exists(install_ + u"\\uninstalled.txt")) << "the other uninstaller never ran";

  // A record of another add-on with that key does not make it this one's; this add-on's own
  // record does, its key in capitals and with doubled and final backslashes.
  auto record = [&](const std::string& id, const std::string& key) {
    std::string escaped;
    for (char c : key) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    test::WriteWholeFile(install_ + u"\\addons\\" + Utf8ToWide(id) + u".json",
                         "{\"id\":\"" + id + "\",\"uninstallKey\":\"" + escaped + "\"}");
  };
  record("Other", WideToUtf8Lenient(addon_->uninstallKey));
  EXPECT_EQ(Install(&out), kAddonInstallerFailed);
  std::string own_key = "HKEY_LOCAL_MACHINE\\\\";
  for (char c : WideToUtf8Lenient(key_)) {
    own_key += c == '\\' ? std::string("\\\\")
                         : std::string(1, static_cast<char>(AsciiUpper(static_cast<char16_t>(c))));
  }
  record("Tool", own_key + "\\");
  EXPECT_EQ(Install(&out), 2);  // inst.cmd and a.dll
  EXPECT_EQ(test::ReadWholeFile(install_ + u"\\plugins\\a.dll"), "a");
}

// An uninstaller that leaves its value, or one that cannot be started: the removal failed.
TEST_F(InstallAddonTest, UninstallerThatLeavesItsValueOrCannotStartFails) {
  addon_->installer = u"\\inst.cmd";
  Downloaded(u"inst.cmd", Installer(true));
  Downloaded(u"uninst.cmd", Uninstaller(false));
  std::string out;
  ASSERT_EQ(Install(&out), 0);
  EXPECT_EQ(UninstallAddon(addon_, install_), kAddonInstallerFailed);
  EXPECT_TRUE(Exists(install_ + u"\\uninstalled.txt"));
  EXPECT_NE(UninstallString(), u"");

  std::u16string missing = root_ + u"\\missing\\uninstall.exe";
  ASSERT_TRUE(test::SetRegistryValue(u"HKEY_LOCAL_MACHINE", key_, u"UninstallString",
                                     Utf8ToWide(EnvPath(missing))));
  EXPECT_EQ(UninstallAddon(addon_, install_), kAddonInstallerFailed);
}

}  // namespace
}  // namespace freshen
