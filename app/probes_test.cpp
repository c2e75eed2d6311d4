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

// The same files give the same answers on both builds.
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
  };
  for (const auto& c : cases) {
    std::u16string path = Fixture(c.file);
    EXPECT_EQ(GetExeMachine(path), c.machine) << test::FsPath(path);
    EXPECT_EQ(GetFileVersionString(path), c.version) << test::FsPath(path);
  }
  EXPECT_EQ(GetExeMachine(test::BinaryDir()), 0);  // a folder
  EXPECT_EQ(GetFileVersionString(test::BinaryDir()), u"");
}

// The portable reader of version resources, which the POSIX build uses, agrees with the
// platform's (version.dll under Wine) on every fixture.
TEST(ProbesTest, PortableVersionReaderOnFixtures) {
  const char16_t* files[] = {u"probe_x64.exe", u"probe_x86.dll", u"probe_v1.exe",
                             u"probe_noversion.exe", u"probe_headers_only.exe", u"probe_dos.exe"};
  for (const char16_t* name : files) {
    std::u16string path = Fixture(name);
    ProbeFile file;
    ASSERT_TRUE(file.Open(path));
    uint32_t ms = 0, ls = 0;
    ReadAtFn read_at = [&file](uint64_t offset, void* buffer, uint32_t size) {
      return file.ReadAt(offset, buffer, size);
    };
    std::u16string text = ReadFixedFileVersion(read_at, &ms, &ls) ? VersionText(ms, ls) : u"";
    EXPECT_EQ(text, GetFileVersionString(path)) << test::FsPath(path);
  }
}

// Broken resource data in memory never reads out of bounds or loops (ASan watches).
TEST(ProbesTest, PortableVersionReaderOnCorruptedBytes) {
  std::string good = test::ReadWholeFile(Fixture(u"probe_x64.exe"));
  ASSERT_GT(good.size(), 1024u);
  for (size_t step = 0; step < good.size(); step += 97) {
    std::string bad = good;
    bad[step] = static_cast<char>(bad[step] ^ 0xFF);
    ReadAtFn read_at = [&bad](uint64_t offset, void* buffer, uint32_t size) {
      if (offset > bad.size() || size > bad.size() - offset) return false;
      std::copy_n(bad.data() + offset, size, static_cast<char*>(buffer));
      return true;
    };
    uint32_t ms = 0, ls = 0;
    ReadFixedFileVersion(read_at, &ms, &ls);  // any answer will do; no crash, no overread
  }
}

}  // namespace
}  // namespace freshen
