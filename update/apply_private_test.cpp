// SecureCopyFiles and ApplyUpdate on real folders, with the run's private folder in the test's own
// scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/files/files.h"
#include "base/files/private_folder.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/folder_access.h"
#include "tests/support/fs_links.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"
#include "update/apply.h"
#include "update/journal.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::ProgramLineEnd;

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Not made yet: opened (made, or a foreign one moved aside) at the run's first use.
    private_folder_ = test::MakeScratchDir("apply_private_" + name) + u"\\private";
    run_.UsePrivateFolder(private_folder_);
    download_ = test::MakeScratchDir("apply_download_" + name);
    install_ = test::MakeScratchDir("apply_install_" + name);
    record_ = std::make_shared<SFileList>();
  }
  void TearDown() override {
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    test::RemoveForeignCopies(private_folder_);
  }

  // A Ready file downloaded with content (written to the download folder).
  std::shared_ptr<SFile> Downloaded(const std::u16string& path, const std::string& content,
                                    FileState state = FileState::Ready) {
    auto file = std::make_shared<SFile>();
    file->path = path;
    file->hash = test::HashTextOf(content);
    file->state = state;
    record_->files[path] = file;
    std::u16string full = download_ + u"\\" + path;
    fs::create_directories(test::FsPath(full).parent_path());
    test::WriteWholeFile(full, content);
    return file;
  }

  int32_t Apply(std::string* out, const std::u16string& download = u"") {
    int32_t result = 0;
    *out = test::CaptureStdoutBytes([&] {
      result =
          ApplyUpdate(run_.get(), install_,
                      test::OpenedFolder(download.empty() ? download_ : download).get(), record_);
    });
    return result;
  }

  std::string Installed(const std::u16string& path) {
    return test::ReadWholeFile(install_ + u"\\" + path);
  }
  bool IsInstalled(const std::u16string& path) {
    return fs::exists(test::FsPath(install_ + u"\\" + path));
  }

  // A journal of the apply of these files (path, new content) to install_, staged in the
  // private folder (kept_ below the installation: the renames stay on its volume), with a signed
  // file list and the installation's identity.
  Journal SignedJournal(const std::vector<std::pair<std::u16string, std::string>>& files) {
    Journal j;
    j.phase = JournalPhase::kRenaming;
    j.install_folder = install_;
    FolderHandle install;
    EXPECT_EQ(OpenFolder(install_, &install), kStatusSuccess);
    EXPECT_EQ(QueryFolderIdentity(install, &j.install_identity), kStatusSuccess);
    j.staged_folder = private_folder_ + u"\\~staged";
    j.staging_root = install_ + u"\\.freshen-staging";
    j.kept_folder = j.staging_root + u"\\~replaced";
    SFileList list;
    for (const auto& [path, content] : files) {
      auto file = std::make_shared<SFile>();
      file->path = path;
      file->hash = test::HashTextOf(content);
      list.files[path] = file;
      j.entries.push_back({path, file->hash, false, u""});
    }
    test::SignFileList(&list);
    j.signed_list = std::make_shared<SFileList>(list);
    return j;
  }

  test::LazyRunFolders run_;
  std::u16string private_folder_, download_, install_;
  std::shared_ptr<SFileList> record_;
};

// The program's own file is secured with the others but never moved, in any letter case; the
// same name in a sub-folder is an ordinary file.
TEST_F(ApplyTest, InstallsReadyFilesButNotTheProgramItself) {
  test::WriteWholeFile(install_ + u"\\b.dll", "old b");
  Downloaded(u"FRESHEN.EXE", "new program");
  Downloaded(u"b.dll", "new b");
  Downloaded(u"x\\Freshen.exe", "another program");
  Downloaded(u"32\\KdraDll.dll", "dll");
  Downloaded(u"same.dll", "same", FileState::Unchanged);
  std::string out;
  EXPECT_EQ(Apply(&out), 3);
  EXPECT_EQ(out, test::ProgramLines({"Applying updates", "\tInstalling: 32\\KdraDll.dll ... done",
                                     "\tInstalling: b.dll ... done",
                                     "\tInstalling: x\\Freshen.exe ... done"}));
  EXPECT_EQ(Installed(u"b.dll"), "new b");
  EXPECT_EQ(Installed(u"32\\KdraDll.dll"), "dll");
  EXPECT_EQ(Installed(u"x\\Freshen.exe"), "another program");
  EXPECT_FALSE(IsInstalled(u"FRESHEN.EXE"));
  EXPECT_FALSE(IsInstalled(u"same.dll"));
  // Renamed, not copied: the private folder keeps only the program's own checked copy, and
  // the replaced file is gone with the staging area at the end.
  EXPECT_EQ(test::ReadWholeFile(private_folder_ + u"\\FRESHEN.EXE"), "new program");
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\b.dll")));
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~replaced\\b.dll")));
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~staged\\b.dll")));
}

TEST_F(ApplyTest, NothingToDoWritesTheFirstLineOnly) {
  Downloaded(u"a.dll", "a", FileState::Unchanged);
  std::string out;
  EXPECT_EQ(Apply(&out), 0);
  EXPECT_EQ(out, test::ProgramLines({"Applying updates"}));
}

// Securing fails as a whole: nothing is installed when any file is missing, was never fetched,
// or was altered in the download folder after its check.
TEST_F(ApplyTest, SecuringFailureInstallsNothing) {
  // What becomes of z.dll between its download and the apply.
  struct Case {
    const char* what;
    bool pending;             // never fetched: still Pending, nothing in the download folder
    const char* replaced_by;  // its bytes in the download folder afterwards (null: removed)
  };
  const Case cases[] = {
      {"a pending file", true, nullptr},
      {"altered after its check", false, "tampered"},
      {"missing", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record_->files.clear();
    Downloaded(u"a.dll", "a");
    Downloaded(u"z.dll", "z", c.pending ? FileState::Pending : FileState::Ready);
    fs::remove(test::FsPath(download_ + u"\\z.dll"));
    if (c.replaced_by) test::WriteWholeFile(download_ + u"\\z.dll", c.replaced_by);
    std::string out;
    EXPECT_EQ(Apply(&out), kApplySecuringFailed);
    EXPECT_EQ(out,
              test::ProgramLines({"Applying updates",
                                  "Failed to secure update files - possible tampering detected"}));
    EXPECT_FALSE(IsInstalled(u"a.dll"));
    EXPECT_FALSE(IsInstalled(u"z.dll"));
    EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\z.dll")))
        << "a copy that fails its check is deleted";
  }
}

// A destination that cannot be replaced fails the whole apply: the files installed before it
// are taken back out (a replaced one put back, a new one removed), the files after it are not
// tried, and nothing of the apply is left in the installation or the private folder.
TEST_F(ApplyTest, DestinationThatCannotBeReplacedRestoresTheInstallation) {
  test::WriteWholeFile(install_ + u"\\a.dll", "old a");
  fs::create_directories(test::FsPath(install_ + u"\\b.dll\\inside"));
  Downloaded(u"a.dll", "a");
  Downloaded(u"b.dll", "b");
  Downloaded(u"c.dll", "c");
  Downloaded(u"sub\\n.dll", "n");
  const std::vector<std::string> before = test::EntriesBelow(install_);
  std::string out;
  EXPECT_EQ(Apply(&out), kApplyRestored);
  EXPECT_EQ(out, test::ProgramLines({"Applying updates", "\tInstalling: a.dll ... done",
                                     "\tInstalling: b.dll ... FAILED",
                                     "Update failed - the installation was restored"}));
  EXPECT_EQ(Installed(u"a.dll"), "old a");
  EXPECT_EQ(test::EntriesBelow(install_), before);
  // Checked by name: under Wine a folder deleted while a handle of it was still open lingers,
  // unlistable, until that handle is closed.
  for (const char16_t* left : {u"\\apply-journal.txt", u"\\~staged\\a.dll", u"\\~replaced\\a.dll",
                               u"\\a.dll", u"\\c.dll"}) {
    std::error_code error;
    EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + left), error))
        << WideToUtf8Lenient(left);
  }
  // The fault gone, the same apply goes through.
  fs::remove_all(test::FsPath(install_ + u"\\b.dll"));
  EXPECT_EQ(Apply(&out), 4);
  EXPECT_EQ(Installed(u"a.dll"), "a");
  EXPECT_EQ(Installed(u"b.dll"), "b");
  EXPECT_EQ(Installed(u"sub\\n.dll"), "n");
}

// Under LocalSystem the download folder is the private folder itself; the secured copies then
// go to a folder of their own inside it, so that each is a real second copy.
TEST_F(ApplyTest, DownloadFolderThatIsThePrivateFolder) {
  download_ = private_folder_;
  {
    FolderHandle checked;
    std::u16string reason;
    ASSERT_EQ(OpenDownloadFolder(download_, /*create=*/true, &checked, &reason), kStatusSuccess)
        << WideToUtf8Lenient(reason);
  }
  Downloaded(u"a.dll", "a");
  Downloaded(u"sub\\b.dll", "b");
  std::string out;
  // The same folder, written as Windows would find it too: in other letter case there.
  std::u16string spelled = download_;
  for (auto& ch : spelled)
    if (ch >= u'a' && ch <= u'z' && test::IsWindowsBuild()) ch -= u'a' - u'A';
  EXPECT_EQ(Apply(&out, spelled), 2);
  EXPECT_EQ(out, test::ProgramLines({"Applying updates", "\tInstalling: a.dll ... done",
                                     "\tInstalling: sub\\b.dll ... done"}));
  EXPECT_EQ(Installed(u"a.dll"), "a");
  EXPECT_EQ(Installed(u"sub\\b.dll"), "b");
}

// A private folder that others could write into is not trusted with the copies: it is taken
// over (emptied and made anew for this account) first.
// A private folder that others may write to is never emptied nor entered: it is moved aside
// with its content, and the files are secured in a new one.
TEST_F(ApplyTest, PrivateFolderOpenToOthersIsMovedAsideWhole) {
  fs::create_directories(test::FsPath(private_folder_));
  test::WriteWholeFile(private_folder_ + u"\\planted.dll", "planted");
  ASSERT_TRUE(test::OpenFolderToEveryone(private_folder_));
  Downloaded(u"a.dll", "a");
  std::string out;
  EXPECT_EQ(Apply(&out), 1);
  EXPECT_EQ(Installed(u"a.dll"), "a");
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\planted.dll")));
  EXPECT_TRUE(test::IsOwnersOnlyFolder(private_folder_));
  std::vector<std::u16string> aside = test::ForeignCopiesOf(private_folder_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::ReadWholeFile(aside[0] + u"\\planted.dll"), "planted");
}

// One holding a link to a folder of someone's: moved aside as it is, the link neither followed
// nor removed, and the update goes on in a new folder.
TEST_F(ApplyTest, ForeignPrivateFolderWithALinkIsMovedAsideUntouched) {
  std::u16string target = test::MakeScratchDir("apply_link_target");
  test::WriteWholeFile(target + u"\\keep.txt", "keep");
  fs::create_directories(test::FsPath(private_folder_));
  ASSERT_TRUE(test::MakeFolderLink(private_folder_ + u"\\link", target));
  ASSERT_TRUE(test::OpenFolderToEveryone(private_folder_));
  Downloaded(u"a.dll", "a");
  std::string out;
  EXPECT_EQ(Apply(&out), 1);
  EXPECT_EQ(Installed(u"a.dll"), "a");
  EXPECT_EQ(test::ReadWholeFile(target + u"\\keep.txt"), "keep");
  std::vector<std::u16string> aside = test::ForeignCopiesOf(private_folder_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(test::RemoveFolderLink(aside[0] + u"\\link"));
}

// A link where a secured copy's sub-folder goes (in the private folder, which only this
// account can change, so put there before it became private): the copy fails as a failed
// write does, nothing is installed and the link's target gets nothing.
TEST_F(ApplyTest, LinkAtASecuredSubFolderIsNeverFollowed) {
  std::u16string target = test::MakeScratchDir("apply_secured_link_target");
  fs::create_directories(test::FsPath(private_folder_ + u"\\~staged"));
  ASSERT_TRUE(test::MakeFolderLink(private_folder_ + u"\\~staged\\32", target));
  Downloaded(u"32\\KdraDll.dll", "dll");
  std::string out;
  // The leftover staging folder is removed first, the link as a link where the platform can
  // (POSIX); where it cannot (Wine), the copy meets the link and securing fails.
  int32_t result = Apply(&out);
  if (result == kApplySecuringFailed) {
    EXPECT_EQ(out,
              test::ProgramLines({"Applying updates",
                                  "Failed to secure update files - possible tampering detected"}));
    EXPECT_FALSE(IsInstalled(u"32\\KdraDll.dll"));
  } else {
    EXPECT_EQ(result, 1) << out;
    EXPECT_EQ(Installed(u"32\\KdraDll.dll"), "dll");
  }
  EXPECT_TRUE(test::EntriesBelow(target).empty());
  test::RemoveFolderLink(private_folder_ + u"\\~staged\\32");
}

// A link at a staged file's name (planted in the private folder before an interrupted apply's
// next run) is never followed: not taken as the staged file, not renamed into the installation
// (under Wine a followed link's handle would move the target); the apply is undone and the
// link's target keeps its place and content.
TEST_F(ApplyTest, LinkAtAStagedFilesNameIsNeverFollowed) {
  const FolderHandle* folder = run_.private_folder();
  ASSERT_NE(folder, nullptr);
  const std::u16string victim = test::MakeScratchDir("apply_staged_link_target") + u"\\a.dll";
  test::WriteWholeFile(victim, "new a");
  Journal j = SignedJournal({{u"a.dll", "new a"}});
  fs::create_directories(test::FsPath(j.staged_folder));
  fs::create_directories(test::FsPath(j.kept_folder));
  ASSERT_TRUE(test::MakeFileLink(j.staged_folder + u"\\a.dll", victim));
  ASSERT_TRUE(WriteJournal(*folder, j));
  ApplyRecovery recovery = ApplyRecovery::kNone;
  std::string out =
      test::CaptureStdoutBytes([&] { recovery = RecoverInterruptedApply(*run_.get()); });
  EXPECT_EQ(recovery, ApplyRecovery::kUndone) << out;
  EXPECT_FALSE(IsInstalled(u"a.dll"));
  EXPECT_EQ(test::ReadWholeFile(victim), "new a");
  std::error_code error;
  if (fs::exists(fs::symlink_status(test::FsPath(j.staged_folder + u"\\a.dll"), error))) {
    EXPECT_TRUE(test::RemoveFolderLink(j.staged_folder + u"\\a.dll"));  // Wine leaves it
  }
}

// A journal that recovery cannot trust is never obeyed and never locks every later run out:
// it is renamed aside with a line, the folder it names keeps every file, and the next apply
// reaches the release.
TEST_F(ApplyTest, JournalThatCannotBeTrustedIsSetAside) {
  const FolderHandle* folder = run_.private_folder();
  ASSERT_NE(folder, nullptr);
  const std::u16string other = test::MakeScratchDir("apply_other_folder");
  struct Case {
    const char* what;
    std::function<void(Journal*, std::string* text)> spoil;
    const char* line_start;
  };
  const Case cases[] = {
      {"cut short",
       [](Journal* j, std::string* text) {
         ASSERT_TRUE(JournalToText(*j, text));
         text->resize(text->size() / 2);
       },
       "The journal of an interrupted update was damaged and set aside as "},
      {"a hash that is not the signed one",
       [](Journal* j, std::string*) { j->entries[0].hash = test::HashTextOf("other"); },
       "The journal of an interrupted update was damaged and set aside as "},
      {"another folder of the same path",
       [](Journal* j, std::string*) { j->install_identity = u"1:1"; },
       "The journal of an interrupted update names the folder "},
      {"a folder that is not there",
       [&](Journal* j, std::string*) { j->install_folder = other + u"\\missing"; },
       "The journal of an interrupted update names the installation folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder named holds a file of the journal's own name and hash, and a replaced file's
    // kept copy that is not the file that was there.
    test::WriteWholeFile(install_ + u"\\a.dll", "new a");
    test::WriteWholeFile(install_ + u"\\b.dll", "b of someone");
    Journal j = SignedJournal({{u"a.dll", "new a"}, {u"b.dll", "new b"}});
    j.entries[1].replaces = true;
    j.entries[1].old_hash = test::HashTextOf("old b");
    fs::create_directories(test::FsPath(j.kept_folder));
    test::WriteWholeFile(j.kept_folder + u"\\b.dll", "old b");
    std::string text;
    c.spoil(&j, &text);
    if (text.empty()) {
      ASSERT_TRUE(JournalToText(j, &text));
    }
    ASSERT_TRUE(WriteFileReplacing(*folder, kJournalName, text.data(),
                                   static_cast<uint32_t>(text.size())) == kStatusSuccess);
    ApplyRecovery recovery = ApplyRecovery::kNone;
    std::string out =
        test::CaptureStdoutBytes([&] { recovery = RecoverInterruptedApply(*run_.get()); });
    EXPECT_EQ(recovery, ApplyRecovery::kSetAside) << out;
    EXPECT_EQ(out.rfind(c.line_start, 0), 0u) << out;
    EXPECT_EQ(Installed(u"a.dll"), "new a");
    EXPECT_EQ(Installed(u"b.dll"), "b of someone");
    EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
    // The line names where the journal went, and it lies there.
    size_t at = out.find(WideToUtf8Lenient(private_folder_ + u"\\apply-journal.txt."));
    ASSERT_NE(at, std::string::npos) << out;
    std::string aside = out.substr(at, out.find_first_of(";\r\n", at) - at);
    EXPECT_TRUE(fs::exists(test::FsPath(Utf8ToWide(aside)))) << aside;
    fs::remove(test::FsPath(Utf8ToWide(aside)));
    // The next apply clears what the journal left and reaches the release.
    record_->files.clear();
    Downloaded(u"b.dll", "new b");
    EXPECT_EQ(Apply(&out), 1) << out;
    EXPECT_EQ(Installed(u"b.dll"), "new b");
    EXPECT_EQ(RecoverInterruptedApply(*run_.get()), ApplyRecovery::kNone);
  }
}

// An installation folder that cannot be opened fails the apply before anything is written:
// no journal, nothing staged, and no later run is held up.
TEST_F(ApplyTest, MissingInstallationFolderWritesNoJournal) {
  Downloaded(u"a.dll", "a");
  const std::u16string real = install_;
  install_ = real + u"\\missing";
  std::string out;
  EXPECT_EQ(Apply(&out), kApplyRestored);
  EXPECT_EQ(out.rfind(test::ProgramLines({"Applying updates"}) + "Cannot open the installation " +
                          "folder " + WideToUtf8Lenient(install_) + ": 0x",
                      0),
            0u)
      << out;
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~staged")));
  EXPECT_FALSE(fs::exists(test::FsPath(install_)));
  EXPECT_EQ(RecoverInterruptedApply(*run_.get()), ApplyRecovery::kNone);
  install_ = real;
  EXPECT_EQ(Apply(&out), 1) << out;
  EXPECT_EQ(Installed(u"a.dll"), "a");
}

// A failed apply takes out the folders it made, and an apply with nothing to install leaves no
// staging folder.
TEST_F(ApplyTest, FailedApplyRemovesTheFoldersItMade) {
  fs::create_directories(test::FsPath(install_ + u"\\z.dll\\inside"));  // cannot be replaced
  Downloaded(u"64\\deep\\a.dll", "a");
  Downloaded(u"z.dll", "z");
  std::string out;
  EXPECT_EQ(Apply(&out), kApplyRestored) << out;
  EXPECT_FALSE(fs::exists(test::FsPath(install_ + u"\\64")));
  EXPECT_TRUE(fs::exists(test::FsPath(install_ + u"\\z.dll\\inside")));

  record_->files.clear();
  Downloaded(u"a.dll", "a", FileState::Unchanged);
  EXPECT_EQ(Apply(&out), 0);
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~replaced")));
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~staged")));
}

// A read-only installed file: its kept copy is cleared with its attribute at the end (Windows
// refuses to delete it otherwise), so that a later failed apply restores the version it
// replaced, not the one of two updates before.
TEST_F(ApplyTest, ReadOnlyFileRestoresThePreviousVersion) {
  test::WriteWholeFile(install_ + u"\\a.dll", "v1");
  fs::permissions(test::FsPath(install_ + u"\\a.dll"), fs::perms::owner_read);
  Downloaded(u"a.dll", "v2");
  std::string out;
  EXPECT_EQ(Apply(&out), 1) << out;
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~replaced")));
  EXPECT_FALSE(fs::exists(test::FsPath(install_ + u"\\.freshen-staging")));
  fs::permissions(test::FsPath(install_ + u"\\a.dll"), fs::perms::owner_read);
  fs::create_directories(test::FsPath(install_ + u"\\z.dll\\inside"));
  record_->files.clear();
  Downloaded(u"a.dll", "v3");
  Downloaded(u"z.dll", "z");
  EXPECT_EQ(Apply(&out), kApplyRestored) << out;
  EXPECT_EQ(Installed(u"a.dll"), "v2");
  fs::permissions(test::FsPath(install_ + u"\\a.dll"), fs::perms::owner_all);
}

// A kept copy left by an earlier apply (its removal failed) is never taken as this apply's
// backup: when this apply fails, the file it replaced comes back, not the older one.
TEST_F(ApplyTest, LeftoverKeptCopyIsNeverTakenAsTheBackup) {
  fs::create_directories(test::FsPath(private_folder_ + u"\\~replaced"));
  test::WriteWholeFile(private_folder_ + u"\\~replaced\\a.dll", "two updates before");
  test::WriteWholeFile(install_ + u"\\a.dll", "previous");
  fs::create_directories(test::FsPath(install_ + u"\\z.dll\\inside"));
  Downloaded(u"a.dll", "new");
  Downloaded(u"z.dll", "z");
  std::string out;
  EXPECT_EQ(Apply(&out), kApplyRestored) << out;
  EXPECT_EQ(Installed(u"a.dll"), "previous");
}

// Removals: exactly the listed regular files go (their kept copies with them once the apply
// ended); a file not listed, a listed folder, link or missing path is left; nothing of the
// journal stays.
TEST_F(ApplyTest, RemovesExactlyTheListedFiles) {
  test::WriteWholeFile(install_ + u"\\a.dll", "old a");
  test::WriteWholeFile(install_ + u"\\gone.dll", "gone");
  fs::create_directories(test::FsPath(install_ + u"\\old\\dir"));
  test::WriteWholeFile(install_ + u"\\old\\x.dll", "x");
  test::WriteWholeFile(install_ + u"\\keep.dll", "keep");
  const std::u16string target = download_ + u"-link-target";
  test::WriteWholeFile(target, "target");
  ASSERT_TRUE(test::MakeFileLink(install_ + u"\\link.dll", target));
  Downloaded(u"a.dll", "new a");
  record_->removals = {u"gone.dll", u"old\\x.dll",  u"old\\dir",
                       u"link.dll", u"missing.dll", u"GONE.dll"};
  std::string out;
  EXPECT_EQ(Apply(&out), 3) << out;
  EXPECT_NE(out.find(std::string("\tRemoving: gone.dll ... done") + ProgramLineEnd()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tRemoving: old\\x.dll ... done"), std::string::npos) << out;
  EXPECT_EQ(out.find("missing.dll"), std::string::npos) << out;
  EXPECT_EQ(Installed(u"a.dll"), "new a");
  EXPECT_FALSE(IsInstalled(u"gone.dll"));
  EXPECT_FALSE(IsInstalled(u"old\\x.dll"));
  EXPECT_EQ(Installed(u"keep.dll"), "keep");
  EXPECT_TRUE(fs::is_directory(test::FsPath(install_ + u"\\old\\dir")));
  EXPECT_EQ(Installed(u"link.dll"), "target");  // the link itself is still there
  EXPECT_EQ(test::ReadWholeFile(target), "target");
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\apply-journal.txt")));
  EXPECT_FALSE(fs::exists(test::FsPath(private_folder_ + u"\\~replaced")));

  // Only removals, the one file now gone: nothing to do.
  record_->files.clear();
  EXPECT_EQ(Apply(&out), 0) << out;
  fs::remove(test::FsPath(target));
}

}  // namespace
}  // namespace freshen
