#include <gtest/gtest.h>
#include <windows.h>

#include "app/probes.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

std::u16string Fixture(const char16_t* name) {
  return test::BinaryDir() + u"\\fixtures\\probe\\" + name;
}

// With read sharing only, a file that someone holds open for writing is out of reach. The test
// holds its own copy: the other tests read the fixture meanwhile.
TEST(ProbesWinTest, FileHeldOpenForWritingGivesZero) {
  std::u16string path = test::MakeScratchDir("probe_held_open") + u"\\probe_x64.exe";
  test::WriteWholeFile(path, test::ReadWholeFile(Fixture(u"probe_x64.exe")));
  ASSERT_EQ(GetExeMachine(path), 0x8664);
  HANDLE writer = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetExeMachine(path), 0);
  CloseHandle(writer);
  EXPECT_EQ(GetExeMachine(path), 0x8664);
}

// The portable reader of version resources, which the POSIX build uses, gives what version.dll
// gives on every fixture. It is handed the language that version.dll's lookup prefers here (the
// thread's, which follows the user's locale), so the runs agree under any locale.
TEST(ProbesWinTest, PortableVersionReaderAgreesWithVersionDll) {
  const char16_t* files[] = {
      u"probe_x64.exe",
      u"probe_x86.dll",
      u"probe_v1.exe",
      u"probe_noversion.exe",
      u"probe_headers_only.exe",
      u"probe_dos.exe",
      u"probe_id2.exe",
      u"probe_named_count.exe",
      u"probe_bad_signature.exe",
      u"probe_other_key.exe",
      u"probe_short_block_length.exe",
      u"probe_16bit_block.exe",
      u"probe_short_resource.exe",
      u"probe_tiny_resource.exe",
      u"probe_small_virtual_size.exe",
      u"probe_unaligned_raw_pointer.exe",
      u"probe_wide_type_id.exe",
      u"probe_overlapping_sections.exe",
      u"probe_pe_letters.exe",
      u"probe_two_languages.exe",
      u"probe_neutral_language.exe",
      u"probe_primary_language.exe",
      u"probe_other_languages.exe",
  };
  uint16_t language = LANGIDFROMLCID(GetThreadLocale());
  for (const char16_t* name : files) {
    std::u16string path = Fixture(name);
    EXPECT_EQ(ReadFileVersionText(path, language), GetFileVersionString(path))
        << test::FsPath(path) << " language " << language;
  }
}

}  // namespace
}  // namespace freshen
