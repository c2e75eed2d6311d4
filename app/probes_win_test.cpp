#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/probes.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

// With read sharing only, a file that someone holds open for writing is out of reach.
TEST(ProbesWinTest, FileHeldOpenForWritingGivesZero) {
  // Its own copy: parallel tests hold the shared fixture open with read sharing only, and
  // would make this test's open for writing fail.
  std::u16string path = test::MakeScratchDir("probes_held_for_writing") + u"\\probe_x64.exe";
  std::filesystem::copy_file(test::FsPath(test::BinaryDir() + u"\\fixtures\\probe\\probe_x64.exe"),
                             test::FsPath(path));
  ASSERT_EQ(GetExeMachine(path), 0x8664);
  HANDLE writer = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetExeMachine(path), 0);
  CloseHandle(writer);
  EXPECT_EQ(GetExeMachine(path), 0x8664);
}

}  // namespace
}  // namespace freshen
