// What needs no private folder: the installer's command line, removal by files on real
// folders, and the record files of installed add-ons.
#include "addons/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/files/file_io.h"
#include "base/host/process.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/registry.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::EnvPath;

bool Exists(const std::u16string& path) { return fs::exists(test::FsPath(path)); }

TEST(InstallerCommandLineTest, ScriptsOfAtLeastFiveCharactersGoThroughTheInterpreter) {
  struct Case {
    const char16_t* installer;
    bool script;
  };
  const Case cases[] = {
      {u"\\inst.cmd", true}, {u"\\SETUP.BAT", true}, {u"\\a.Cmd", true},  {u"\\.cmd", true},
      {u".cmd", false},      {u".BAT", false},       {u"\\a.exe", false}, {u"\\a.cmdx", false},
      {u"\\acmd", false},    {u"\\a.cm", false},     {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EnvPath(c.installer));
    EXPECT_EQ(IsScriptInstaller(c.installer), c.script);
    std::u16string path =
        u"C:\\Windows\\Temp\\keldorane-updater\\Tool\\" + std::u16string(c.installer);
    EXPECT_EQ(InstallerCommandLine(c.installer, path),
              c.script ? u"cmd.exe /c \"\"" + path + u"\"\"" : u"\"" + path + u"\"");
  }
}

// cmd.exe expands % and ! inside any quotes; a program is started without it, so only a
// script's line is refused. The quotes and & that an id or folder could bring stay inside the
// inner pair, which cmd.exe keeps.
TEST(InstallerCommandLineTest, ScriptLineThatCmdWouldExpandIsNeverBuilt) {
  struct Case {
    const char16_t* installer;
    const char16_t* folder;
    const char16_t* line;
  };
  const Case cases[] = {
      {u"\\setup.cmd", u"C:\\Temp\\100%", u""},
      {u"\\setup.cmd", u"C:\\Temp\\%TEMP%", u""},
      {u"\\setup.bat", u"C:\\Users\\Hi!", u""},
      {u"\\setup.exe", u"C:\\Temp\\100%", u"\"C:\\Temp\\100%\\setup.exe\""},
      {u"\\setup.cmd", u"C:\\A&B", u"cmd.exe /c \"\"C:\\A&B\\setup.cmd\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EnvPath(c.folder));
    EXPECT_EQ(InstallerCommandLine(c.installer, std::u16string(c.folder) + c.installer), c.line);
  }
}

// The line run for real: a folder name that would end a single pair of quotes and chain a
// command stays part of the path, and the script itself runs.
TEST(InstallerCommandLineTest, ScriptInAFolderWithAnAmpersandRunsAsItself) {
  std::u16string root = test::MakeScratchDir(test::PerTestName("installer_line"));
  std::u16string work = root + u"\\work";
  std::u16string path = root + u"\\x&mkdir PWNED&\\setup.cmd";
  fs::create_directories(test::FsPath(work));
  fs::create_directories(test::FsPath(path).parent_path());
  test::WriteWholeFile(path, test::IsWindowsBuild()
                                 ? "@echo off\r\necho ran> \"%KDRAHOME%\\ran.txt\"\r\n"
                                 : "printf ran > \"$KDRAHOME/ran.txt\"\n");
  fs::path was = fs::current_path();
  fs::current_path(test::FsPath(work));
  FileHandle checked;
  ASSERT_TRUE(NtSuccess(OpenFileFor(path, FileOpenPurpose::kReadWhole, &checked)));
  bool started = RunInstallerAndWait(checked, InstallerCommandLine(u"\\setup.cmd", path), path,
                                     true, u"KDRAHOME", root);
  fs::current_path(was);
  ASSERT_TRUE(started);
  EXPECT_TRUE(Exists(root + u"\\ran.txt"));
  EXPECT_FALSE(Exists(work + u"\\PWNED"));
  EXPECT_EQ(test::EntriesBelow(work), std::vector<std::string>{});
}

class UninstallByFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeScratchDir(test::PerTestName("addon_uninstall"));
    install_ = root_ + u"\\install";
    fs::create_directories(test::FsPath(install_));
    record_ = std::make_shared<SAddon>();
    record_->id = u"Tool";
  }

  // A file of the record, and, unless missing, the file in the installation.
  void Installed(const std::u16string& path, bool missing = false) {
    auto file = std::make_shared<SFile>();
    file->path = path;
    record_->files[path] = file;
    if (missing) return;
    std::u16string full = install_ + record_->installPath + path;
    fs::create_directories(test::FsPath(full).parent_path());
    test::WriteWholeFile(full, "installed");
  }

  std::u16string root_, install_;
  std::shared_ptr<SAddon> record_;
};

TEST_F(UninstallByFilesTest, InTheInstallationFolderItselfTheFolderStays) {
  record_->installPath = u"\\";
  Installed(u"a.dll");
  Installed(u"sub\\b.dll");
  test::WriteWholeFile(install_ + u"\\product.exe", "not the add-on's");
  EXPECT_EQ(UninstallAddon(record_, install_), 0);
  EXPECT_EQ(test::EntriesBelow(install_), (std::vector<std::string>{"product.exe", "sub"}));
}

TEST_F(UninstallByFilesTest, OwnFolderIsRemovedWhenNothingElseIsInIt) {
  record_->installPath = u"\\plugins\\tool\\";
  Installed(u"a.dll");
  Installed(u"gone.dll", true);  // deleted by hand already: counts as deleted
  Installed(u"sub\\deep\\b.dll");
  Installed(u"z.dll");
  EXPECT_EQ(UninstallAddon(record_, install_), 0);
  EXPECT_EQ(test::EntriesBelow(install_), std::vector<std::string>{"plugins"});
}

TEST_F(UninstallByFilesTest, FilesItDidNotBringStayWithTheirFolders) {
  record_->installPath = u"\\plugins\\tool\\";
  Installed(u"a.dll");
  Installed(u"sub\\b.dll");
  test::WriteWholeFile(install_ + u"\\plugins\\tool\\settings.ini", "the user's");
  EXPECT_EQ(UninstallAddon(record_, install_), 0);
  std::vector<std::string> left = test::EntriesBelow(install_);
  left.erase(std::remove(left.begin(), left.end(), "plugins/tool/sub"), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"plugins", "plugins/tool", "plugins/tool/settings.ini"}));
}

// A file that cannot be deleted stops the removal: the files before it are gone, the rest and
// the folder stay, so that a later removal can try again.
TEST_F(UninstallByFilesTest, FileThatCannotBeDeletedStopsTheRemoval) {
  record_->installPath = u"\\tool\\";
  Installed(u"a.dll");
  Installed(u"b.dll", true);
  fs::create_directories(test::FsPath(install_ + u"\\tool\\b.dll\\inside"));  // not a file
  Installed(u"c.dll");
  EXPECT_EQ(UninstallAddon(record_, install_), kAddonFileNotDeleted);
  EXPECT_EQ(test::EntriesBelow(install_),
            (std::vector<std::string>{"tool", "tool/b.dll", "tool/b.dll/inside", "tool/c.dll"}));
}

// Only a file that is itself missing counts as deleted; a missing folder on its way does not.
TEST_F(UninstallByFilesTest, FileWhoseFolderIsMissingIsNotTakenForDeleted) {
  record_->installPath = u"\\tool\\";
  Installed(u"gone\\b.dll", true);
  Installed(u"z.dll");
  EXPECT_EQ(UninstallAddon(record_, install_), kAddonFileNotDeleted);
  EXPECT_TRUE(Exists(install_ + u"\\tool\\z.dll"));
}

// The record is not signed: paths and folders in another form delete nothing.
TEST_F(UninstallByFilesTest, UnsafeRecordDeletesNothing) {
  test::WriteWholeFile(root_ + u"\\victim.txt", "outside");
  test::WriteWholeFile(install_ + u"\\victim.txt", "inside, not the add-on's");
  struct Case {
    const char16_t* install_path;
    const char16_t* file;
    int32_t expected;
  };
  const Case cases[] = {
      {u"\\", u"..\\victim.txt", kAddonFileNotDeleted},
      {u"\\tool\\", u"..\\..\\victim.txt", kAddonFileNotDeleted},
      {u"\\", u"sub\\..\\victim.txt", kAddonFileNotDeleted},
      {u"\\..\\", u"victim.txt", kAddonNothingToDo},
      {u"C:\\x\\", u"victim.txt", kAddonNothingToDo},
      {u"x", u"victim.txt", kAddonNothingToDo},
      {u"", u"victim.txt", kAddonNothingToDo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EnvPath(c.install_path) + " " + EnvPath(c.file));
    record_->files.clear();
    record_->installPath = c.install_path;
    auto file = std::make_shared<SFile>();
    file->path = c.file;
    record_->files[c.file] = file;
    EXPECT_EQ(UninstallAddon(record_, install_), c.expected);
    EXPECT_TRUE(Exists(root_ + u"\\victim.txt"));
    EXPECT_TRUE(Exists(install_ + u"\\victim.txt"));
  }
  EXPECT_EQ(UninstallAddon(nullptr, install_), kAddonNothingToDo);
}

// With an uninstall key the files are never the way, whether anything is registered or not.
TEST_F(UninstallByFilesTest, KeyWithoutUninstallStringRemovesNothing) {
  test::UseScratchRegistry(root_ + u"\\registry");
  record_->installPath = u"\\";
  Installed(u"a.dll");
  for (const char16_t* root : {u"HKEY_LOCAL_MACHINE\\", u"HKEY_CURRENT_USER\\"}) {
    record_->uninstallKey = root + test::TestRegistryKey("missing");
    EXPECT_EQ(UninstallAddon(record_, install_), 0);
  }
  EXPECT_TRUE(Exists(install_ + u"\\a.dll"));
}

class InstalledRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = test::MakeScratchDir(test::PerTestName("addon_record")) + u"\\install";
    fs::create_directories(test::FsPath(install_ + u"\\addons"));
  }

  void WriteRecord(const std::u16string& name, const std::string& text) {
    test::WriteWholeFile(install_ + u"\\addons\\" + name, text);
  }

  std::u16string install_;
};

TEST_F(InstalledRecordTest, SavedRecordReadsBack) {
  EXPECT_EQ(AddonRecordPath(install_, u"Viewer"), install_ + u"\\addons\\Viewer.json");
  const char entry[] = R"({"id":"Viewer","title":"T","default":true,
      "files":[{"path":"v\\a.dll","hash":"h","url":"https://h/a"}],"files-sig":"sig",
      "installPath":"\\viewer\\","uninstallKey":"HKEY_LOCAL_MACHINE\\K"})";
  JsonValuePtr value = JsonParse(entry);
  ASSERT_TRUE(value);
  auto addon = AddonFromJson(AsObject(*value), u"", u"", u"");
  SaveInstalledAddon(addon, install_);
  EXPECT_EQ(test::ReadWholeFile(install_ + u"\\addons\\Viewer.json"),
            R"({"default":true,"files":[{"hash":"h","path":"v\\a.dll","url":"https://h/a"}],)"
            R"("files-sig":"sig","id":"Viewer","installPath":"\\viewer\\",)"
            R"("title":"T","uninstallKey":"HKEY_LOCAL_MACHINE\\K"})");
  auto record = LoadInstalledAddon(install_, u"Viewer");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, u"Viewer");
  EXPECT_TRUE(record->isDefault);
  EXPECT_EQ(record->installPath, u"\\viewer\\");
  EXPECT_EQ(record->uninstallKey, u"HKEY_LOCAL_MACHINE\\K");
  EXPECT_EQ(record->signature, u"sig");
  ASSERT_EQ(record->files.size(), 1u);
  EXPECT_EQ(record->files.at(u"v\\a.dll")->url, u"https://h/a");
  DeleteInstalledAddonRecord(install_, u"Viewer");
  EXPECT_FALSE(Exists(install_ + u"\\addons\\Viewer.json"));
  EXPECT_EQ(LoadInstalledAddon(install_, u"Viewer"), nullptr);
}

// A record is read with no platform words: variant keys that a hand-made record holds are
// never chosen.
TEST_F(InstalledRecordTest, RecordIsReadByItsPlainKeysOnly) {
  WriteRecord(u"a.json", R"({"id":"a","installPath":"\\plain\\","installPath-x64":"\\x64\\",
      "files-x64":[{"path":"x.dll"}]})");
  auto record = LoadInstalledAddon(install_, u"a");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->installPath, u"\\plain\\");
  EXPECT_TRUE(record->files.empty());
}

TEST_F(InstalledRecordTest, WhatIsNoUsableRecordReadsAsNone) {
  const std::string pad = R"({"id":"a","pad":")";
  struct Case {
    const char* what;
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {"exactly 1 MiB", pad + std::string(0x100000 - pad.size() - 2, 'x') + "\"}", true},
      {"one byte more", pad + std::string(0x100000 - pad.size() - 1, 'x') + "\"}", false},
      {"an array", R"([{"id":"a"}])", false},
      {"a string", R"("a")", false},
      {"no JSON", "{id:a}", false},
      {"empty", "", false},
      {"the record's own id is no plain name", R"({"id":"..\\x"})", false},
      {"no id", R"({"installPath":"\\a\\"})", false},
      {"a path leaving the folder", R"({"id":"a","files":[{"path":"..\\x.dll"}]})", false},
      {"an unsafe installPath reads as none",
       R"({"id":"a","installPath":"\\..\\","installer":"\\a&b.cmd"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecord(u"a.json", c.text);
    auto record = LoadInstalledAddon(install_, u"a");
    EXPECT_EQ(record != nullptr, c.usable);
    if (record) {
      EXPECT_EQ(record->installPath, u"");
      EXPECT_EQ(record->installer, u"");
    }
  }
  EXPECT_EQ(LoadInstalledAddon(install_, u"missing"), nullptr);
}

// Records of add-ons installed while an id needed only to be one plain name: still found and
// removed, though the catalogue no longer offers such an id.
TEST_F(InstalledRecordTest, RecordOfAnIdOfTheEarlierRuleIsStillFoundAndRemoved) {
  const std::u16string id = u"x&y \u00e4";
  WriteRecord(id + u".json", R"({"id":"x&y \u00e4","installPath":"\\addons\\x\\"})");
  auto record = LoadInstalledAddon(install_, id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->id, id);
  EXPECT_FALSE(IsSafeAddonId(id));
  EXPECT_EQ(UninstallAddon(record, install_), 0);
  DeleteInstalledAddonRecord(install_, record->id);
  EXPECT_FALSE(Exists(install_ + u"\\addons\\" + id + u".json"));
}

// The id names the record file: one that is not a plain name names none, so nothing outside
// the folder "addons" is read, written or deleted.
TEST_F(InstalledRecordTest, UnsafeIdNamesNoRecordFile) {
  test::WriteWholeFile(install_ + u"\\x.json", R"({"id":"x"})");
  fs::create_directories(test::FsPath(install_ + u"\\addons\\a"));
  test::WriteWholeFile(install_ + u"\\addons\\a\\b.json", R"({"id":"b"})");
  WriteRecord(u"...json", R"({"id":"."})");
  const std::vector<std::string> before = test::EntriesBelow(install_);
  for (const char16_t* id : {u"..", u"..\\x", u"a\\b", u"", u"C:x", u"."}) {
    SCOPED_TRACE(EnvPath(id));
    EXPECT_EQ(AddonRecordPath(install_, id), u"");
    EXPECT_EQ(LoadInstalledAddon(install_, id), nullptr);
    auto addon = std::make_shared<SAddon>();
    addon->id = id;
    SaveInstalledAddon(addon, install_);
    DeleteInstalledAddonRecord(install_, id);
    EXPECT_EQ(test::EntriesBelow(install_), before);
  }
}

// A missing folder "addons" is made for the record; a record that cannot be written is a
// failure with its message, not a silent add-on that can never be removed.
TEST_F(InstalledRecordTest, MissingFolderIsMadeAndAFailedWriteIsReported) {
  fs::remove_all(test::FsPath(install_ + u"\\addons"));
  auto addon = std::make_shared<SAddon>();
  addon->id = u"a";
  std::string out =
      test::CaptureStdoutBytes([&] { EXPECT_EQ(SaveInstalledAddon(addon, install_), 0); });
  EXPECT_EQ(out, "");
  ASSERT_TRUE(LoadInstalledAddon(install_, u"a"));

  fs::remove(test::FsPath(install_ + u"\\addons\\a.json"));
  fs::create_directories(test::FsPath(install_ + u"\\addons\\a.json\\inside"));
  out = test::CaptureStdoutBytes(
      [&] { EXPECT_EQ(SaveInstalledAddon(addon, install_), kAddonRecordNotWritten); });
  EXPECT_EQ(out, test::ProgramLines({"Failed to write the addon record " +
                                     WideToUtf8Lenient(install_ + u"\\addons\\a.json")}));
}

// A link planted at a record's name is never followed: not read as the record, not written
// through (the write fails with its message) and not deleted; its target keeps its content.
// Under Wine the link is made from the Linux side and shows as a plain file.
TEST_F(InstalledRecordTest, LinkAtTheRecordsNameIsNotFollowed) {
  const std::u16string victim =
      test::MakeScratchDir(test::PerTestName("record_victim")) + u"\\v.json";
  const std::string kVictim = R"({"id":"a","installPath":"\\victim\\"})";
  test::WriteWholeFile(victim, kVictim);
  fs::create_directories(test::FsPath(install_ + u"\\addons"));
  const std::u16string link = install_ + u"\\addons\\a.json";
  ASSERT_TRUE(test::MakeFileLink(link, victim));
  EXPECT_FALSE(LoadInstalledAddon(install_, u"A"));
  auto addon = std::make_shared<SAddon>();
  addon->id = u"a";
  std::string out = test::CaptureStdoutBytes(
      [&] { EXPECT_EQ(SaveInstalledAddon(addon, install_), kAddonRecordNotWritten); });
  EXPECT_EQ(out,
            test::ProgramLines({"Failed to write the addon record " + WideToUtf8Lenient(link)}));
  DeleteInstalledAddonRecord(install_, u"a");
  EXPECT_TRUE(fs::exists(fs::symlink_status(test::FsPath(link)))) << "the link stays";
  EXPECT_EQ(test::ReadWholeFile(victim), kVictim);
  EXPECT_TRUE(test::RemoveFolderLink(link));
}

// Records are found without regard to the id's letter case on both builds: one written under
// the catalogue's spelling is read, replaced and deleted through any other.
TEST_F(InstalledRecordTest, RecordIsFoundInAnyLetterCase) {
  WriteRecord(u"Tools.json", R"({"id":"Tools","installPath":"\\tools\\"})");
  auto record = LoadInstalledAddon(install_, u"tools");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, u"Tools");
  EXPECT_NE(FindAddonRecord(install_, u"TOOLS"), u"");
  auto addon = std::make_shared<SAddon>();
  addon->id = u"tools";
  addon->installPath = u"\\t2\\";
  EXPECT_EQ(SaveInstalledAddon(addon, install_), 0);
  EXPECT_EQ(test::EntriesBelow(install_),
            std::vector<std::string>({"addons", "addons/Tools.json"}));
  EXPECT_EQ(LoadInstalledAddon(install_, u"TOOLS")->installPath, u"\\t2\\");
  DeleteInstalledAddonRecord(install_, u"tOoLs");
  EXPECT_EQ(test::EntriesBelow(install_), std::vector<std::string>({"addons"}));
  EXPECT_EQ(FindAddonRecord(install_, u"tools"), u"");
}

}  // namespace
}  // namespace freshen
