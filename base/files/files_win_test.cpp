// Windows-only behaviour of the file operations: share modes, the private folder.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/crypto/hash.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// The pointer is borrowed from s, so s must outlive its use.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Whoever closes h early must set it to INVALID_HANDLE_VALUE, or the destructor closes it a second
// time.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Each test passes its own name to get its own folder. The file name is eight units long, which
// the test on case relies on.
std::u16string FileInScratch(const char* name) {
  std::u16string path = test::MakeScratchDir(std::string("files_win_") + name) + u"\\file.bin";
  test::WriteWholeFile(path, "original");
  return path;
}

// A file that another handle holds open without delete sharing is not replaced.
TEST(FilesWinTest, WriteFailsWhileAnotherHandleIsOpen) {
  std::u16string path = FileInScratch("write_held");
  FolderHandle folder;
  // SplitPath puts a backslash before the drive letter, and substr(1) takes it off again.
  ASSERT_EQ(OpenFolder(SplitPath(path).first.substr(1), &folder), kStatusSuccess);
  Handle other{CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr)};
  ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteFileBelow(folder, u"file.bin", "new", 3), kStatusSharingViolation);
  CloseHandle(other.h);
  other.h = INVALID_HANDLE_VALUE;
  // The refused write must leave the old content whole, not cut or half replaced.
  EXPECT_EQ(test::ReadWholeFile(path), "original");
  EXPECT_EQ(WriteFileBelow(folder, u"file.bin", "new", 3), kStatusSuccess);
  EXPECT_EQ(test::ReadWholeFile(path), "new");
}

TEST(FilesWinTest, ReadSharesReadingOnly) {
  std::u16string path = FileInScratch("read_shares");
  HeapBuffer data;
  {
    // The inner scope closes this handle before the writer opens. It shares reading only, so the
    // writer could not be opened beside it.
    Handle reader{
        CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileData(path, 64, &data), kStatusSuccess) << "another reader is fine";
  }
  // This handle itself allows others to read, so the violation below comes from the share mode
  // that ReadFileData asks for, which does not tolerate a writer.
  Handle writer{CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr)};
  ASSERT_NE(writer.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadFileData(path, 64, &data), kStatusSharingViolation);
  EXPECT_FALSE(data);
}

TEST(FilesWinTest, NamesAreLookedUpWithoutRegardToCase) {
  std::u16string path = FileInScratch("case");
  // Cuts off the eight units of "file.bin" and keeps the backslash before them.
  std::u16string upper = path.substr(0, path.size() - 8) + u"FILE.BIN";
  HeapBuffer data;
  EXPECT_EQ(ReadFileData(upper, 64, &data), kStatusSuccess);
}

TEST(FilesWinTest, HeldHashHandleBlocksDeleteAndRenameUntilClosed) {
  std::u16string path = FileInScratch("held");
  HeapBuffer digest;
  uint32_t size = 0;
  FileHandle held;
  // The fourth argument takes over the handle used for hashing, so the file stays pinned after the
  // call.
  ASSERT_EQ(HashFile(path, &digest, &size, &held), kStatusSuccess);
  ASSERT_TRUE(held.valid());
  std::u16string renamed = path + u".renamed";
  EXPECT_FALSE(DeleteFileW(W(path)));
  // Has to come straight after the failed delete, before another system call can change the last
  // error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(W(path), W(renamed), 0));
  // Others may still read and write it.
  Handle other{CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
  EXPECT_NE(other.h, INVALID_HANDLE_VALUE);
  // This handle does not share deletion either, so the rename below would fail if it were still
  // open.
  CloseHandle(other.h);
  other.h = INVALID_HANDLE_VALUE;

  held.Close();
  EXPECT_FALSE(held.valid());
  EXPECT_TRUE(MoveFileExW(W(path), W(renamed), 0));
  EXPECT_TRUE(DeleteFileW(W(renamed)));
}

TEST(FilesWinTest, HashWithoutHeldHandleLeavesTheFileFree) {
  std::u16string path = FileInScratch("not_held");
  HeapBuffer digest;
  uint32_t size = 0;
  // Without a fourth argument the file is closed again by the time the call returns, so the delete
  // succeeds.
  ASSERT_EQ(HashFile(path, &digest, &size), kStatusSuccess);
  EXPECT_TRUE(DeleteFileW(W(path)));
}

TEST(FilesWinTest, UpdaterTempDirIsUnderTheWindowsFolder) {
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::u16string expected(reinterpret_cast<const char16_t*>(windows), n);
  // Compares the whole path, while the test shared by both backends checks only its end.
  EXPECT_EQ(GetUpdaterTempDir(), expected + u"\\Temp\\keldorane-updater");
}

}  // namespace
}  // namespace freshen
