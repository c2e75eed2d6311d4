#include "app/probes.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace freshen {
namespace {

std::u16string Fixture(const char16_t* name) {
  return test::BinaryDir() + u"\\fixtures\\probe\\" + name;
}

TEST(ProbesTest, MachineToArch) {
  EXPECT_EQ(MachineToArch(0x014C), u"x86");
  EXPECT_EQ(MachineToArch(0x8664), u"x64");
  EXPECT_EQ(MachineToArch(0xAA64), u"a64");
  EXPECT_EQ(MachineToArch(0), u"");
  EXPECT_EQ(MachineToArch(0x01C4), u"");
  EXPECT_EQ(MachineToArch(0x0200), u"");
}

TEST(ProbesTest, VersionText) {
  EXPECT_EQ(VersionText(0x00060008, 0x00030000), u"6.8.3");
  EXPECT_EQ(VersionText(0x00060008, 0x00030001), u"6.8.3.1");
  EXPECT_EQ(VersionText(0xFFFFFFFF, 0xFFFFFFFF), u"65535.65535.65535.65535");
  EXPECT_EQ(VersionText(0, 0), u"0.0.0");
}

// The same files give the same answers on both builds: on Windows the versions are
// version.dll's, and the rows below the plain files are the answers it gives (Wine) for files
// that break one rule of its lookup each.
TEST(ProbesTest, ExeMachineAndVersionOfRealFiles) {
  struct Case {
    const char16_t* file;
    uint16_t machine;
    const char16_t* version;
  };
  const Case cases[] = {
      {u"probe_x64.exe", 0x8664, u"6.8.3"},
      {u"probe_x86.dll", 0x014C, u"6.8.3.1"},
      {u"probe_v1.exe", 0x8664, u"1.0.0"},
      {u"probe_noversion.exe", 0x8664, u""},
      {u"probe_arm64.exe", 0xAA64, u"6.8.3"},
      {u"probe_armnt.exe", 0x01C4, u"6.8.3"},
      {u"probe_headers_only.exe", 0x8664, u""},  // headers complete, resources cut off
      {u"probe_cut.exe", 0, u""},
      {u"probe_text.txt", 0, u""},
      {u"probe_short.bin", 0, u""},
      {u"probe_dos.exe", 0, u""},
      {u"missing.exe", 0, u""},
      {u"probe_id2.exe", 0x8664, u""},  // only name 1 counts
      {u"probe_named_count.exe", 0x8664, u""},
      {u"probe_bad_signature.exe", 0x8664, u"6.8.3"},
      {u"probe_other_key.exe", 0x8664, u"6.8.3"},
      {u"probe_short_block_length.exe", 0x8664, u"22578.17734.3"},  // "FE2X" on the version
      {u"probe_16bit_block.exe", 0x8664, u"83.82.79.73"},           // the key's letters "RSOI"
      {u"probe_short_resource.exe", 0x8664, u"6.8.3"},
      {u"probe_tiny_resource.exe", 0x8664, u"0.0.0"},
      {u"probe_small_virtual_size.exe", 0x8664, u"6.8.3"},
      {u"probe_unaligned_raw_pointer.exe", 0x8664, u"6.8.3"},
      {u"probe_wide_type_id.exe", 0x8664, u"6.8.3"},
      {u"probe_overlapping_sections.exe", 0x8664, u"6.8.3"},
      {u"probe_pe_letters.exe", 0, u"6.8.3"},  // the machine probe wants "PE\0\0"
  };
  for (const auto& c : cases) {
    std::u16string path = Fixture(c.file);
    EXPECT_EQ(GetExeMachine(path), c.machine) << test::FsPath(path);
    EXPECT_EQ(GetFileVersionString(path), c.version) << test::FsPath(path);
  }
  EXPECT_EQ(GetExeMachine(test::BinaryDir()), 0);  // a folder
  EXPECT_EQ(GetFileVersionString(test::BinaryDir()), u"");
}

// Of several languages the portable reader takes neutral, the user's language, its primary
// language, English, the first, in that order. Each file holds German 2.0.0.0 and English
// 1.5.0.0, under the language IDs noted at the file's first row.
TEST(ProbesTest, PortableVersionReaderLanguageChoice) {
  struct Case {
    const char16_t* file;
    uint16_t language;
    const char16_t* version;
  };
  const Case cases[] = {
      {u"probe_two_languages.exe", 0x0409, u"1.5.0"},  // 0x0407, 0x0409
      {u"probe_two_languages.exe", 0x0407, u"2.0.0"},
      {u"probe_two_languages.exe", 0x0807, u"1.5.0"},     // no step from de-CH to de-DE
      {u"probe_two_languages.exe", 0x040C, u"1.5.0"},     // English before the first
      {u"probe_neutral_language.exe", 0x0409, u"2.0.0"},  // 0x0000, 0x0409
      {u"probe_primary_language.exe", 0x0409, u"1.5.0"},  // 0x0007, 0x0009
      {u"probe_primary_language.exe", 0x0C07, u"2.0.0"},
      {u"probe_primary_language.exe", 0x040C, u"2.0.0"},
      {u"probe_other_languages.exe", 0x0409, u"2.0.0"},  // 0x0407, 0x040C: the first
      {u"probe_other_languages.exe", 0x040C, u"1.5.0"},
  };
  for (const auto& c : cases) {
    std::u16string path = Fixture(c.file);
    EXPECT_EQ(ReadFileVersionText(path, c.language), c.version)
        << test::FsPath(path) << " language " << c.language;
  }
}

// Broken headers or resource data in memory never read out of bounds or loop (ASan watches).
TEST(ProbesTest, PortableVersionReaderOnCorruptedBytes) {
  std::string good = test::ReadWholeFile(Fixture(u"probe_x64.exe"));
  ASSERT_GT(good.size(), 1024u);
  for (size_t step = 0; step < good.size(); ++step) {
    std::string bad = good;
    bad[step] = static_cast<char>(bad[step] ^ 0xFF);
    ReadAtFn read_at = [&bad](uint64_t offset, void* buffer, uint32_t size) {
      if (offset > bad.size() || size > bad.size() - offset) return false;
      std::copy_n(bad.data() + offset, size, static_cast<char*>(buffer));
      return true;
    };
    uint32_t ms = 0, ls = 0;
    ReadFixedFileVersion(read_at, kEnglishUsLanguage, &ms, &ls);  // any answer; no overread
  }
}

}  // namespace
}  // namespace freshen
