/*
 * Checks the shared rules with fixed tables, then the functions that ask the running system. The
 * tables give exact results, including the edge cases of each rule. The checks on the live system
 * mostly assert what holds whatever the current folder or the exact system version.
 */
#include "base/system/system.h"

#include <gtest/gtest.h>

#include "base/system/os_version.h"

namespace freshen {
namespace {

TEST(SystemTest, NativeMachineFromEntries) {
  // The first entry lacks 0x40000 and is passed over; the second is 0x68664, whose low 16 bits are
  // 0x8664.
  const uint32_t x64_native[] = {0x14C | 0x20000, 0x8664 | 0x40000 | 0x20000};
  EXPECT_EQ(NativeMachineFromEntries(x64_native, 2), 0x8664);
  const uint32_t arm_first[] = {0xAA64 | 0x40000, 0x8664 | 0x40000};
  EXPECT_EQ(NativeMachineFromEntries(arm_first, 2), 0xAA64);  // the first with bit 18
  const uint32_t none[] = {0x14C, 0x8664};
  EXPECT_EQ(NativeMachineFromEntries(none, 2), 0);
  // With a count of 0 the null pointer is never read.
  EXPECT_EQ(NativeMachineFromEntries(nullptr, 0), 0);
}

TEST(SystemTest, MachineFromProcessorArchitecture) {
  EXPECT_EQ(MachineFromProcessorArchitecture(0), 0x014C);
  EXPECT_EQ(MachineFromProcessorArchitecture(9), 0x8664);
  EXPECT_EQ(MachineFromProcessorArchitecture(12), 0xAA64);
  EXPECT_EQ(MachineFromProcessorArchitecture(5), 0);  // ARM
  EXPECT_EQ(MachineFromProcessorArchitecture(6), 0);  // IA64
}

TEST(SystemTest, JoinAbsolutePath) {
  struct Case {
    std::u16string base, path, expected;
  };
  // In the third case "." and the empty part between the doubled backslashes are dropped, b is
  // added and then removed by "..", which leaves home, u, a, c.
  const Case cases[] = {
      {u"\\home\\u", u"Setup.exe", u"\\home\\u\\Setup.exe"},
      {u"\\home\\u", u"..\\Setup.exe", u"\\home\\Setup.exe"},
      {u"\\home\\u", u".\\a\\\\b\\..\\c", u"\\home\\u\\a\\c"},
      {u"\\home\\u", u"\\tmp\\x", u"\\tmp\\x"},  // absolute: the base is not used
      {u"\\home\\u", u"\\..\\..\\tmp\\x\\Setup", u"\\tmp\\x\\Setup"},  // never above the root
      {u"\\", u"..", u"\\"},
      {u"\\home\\u\\", u"", u"\\home\\u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinAbsolutePath(c.base, c.path), c.expected)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(SystemTest, AbsolutePathOfARelativeOne) {
  std::u16string full = GetAbsolutePath(u"a\\..\\b\\c.txt");
  // The expected tail is 8 characters long; a shorter result would make the subtraction below
  // wrap, so the test stops here.
  ASSERT_GT(full.size(), 8u);
  EXPECT_EQ(full.substr(full.size() - 8), u"\\b\\c.txt");
  // Resolving a path that is already absolute and clean must change nothing.
  EXPECT_EQ(GetAbsolutePath(full), full);
  EXPECT_EQ(full.find(u"\\a\\"), std::u16string::npos);
}

TEST(SystemTest, MachineOfThisSystem) { EXPECT_EQ(GetNativeMachine(), 0x8664); }

TEST(SystemTest, OsVersionFromRelease) {
  struct Case {
    const char* release;
    uint32_t major, minor, build;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
      {"6.8", 6, 8, 0},
      {"", 0, 0, 0},
      {"99999999999.1.2", 0xFFFFFFFFu, 1, 2},  // saturates, never wraps
  };
  for (const auto& c : cases) {
    OsVersionInfo v = OsVersionFromRelease(c.release);
    EXPECT_EQ(v.dwMajorVersion, c.major) << c.release;
    EXPECT_EQ(v.dwMinorVersion, c.minor) << c.release;
    EXPECT_EQ(v.dwBuildNumber, c.build) << c.release;
    // The parser starts from a default record, so the size is 276 even for empty text.
    EXPECT_EQ(v.dwOSVersionInfoSize, 276u);
  }
}

TEST(SystemTest, OsVersionFilled) {
  // The record has a zero major version until this runs, so it must come before the checks.
  InitOsVersion();
  // Windows 10 in the test prefix; a Linux kernel of 3 or later natively.
  EXPECT_GE(OsVersion().dwMajorVersion, 3u);
  EXPECT_EQ(OsVersion().dwOSVersionInfoSize, 276u);
}

TEST(SystemTest, NotLocalSystemInTests) { EXPECT_FALSE(IsLocalSystem()); }

}  // namespace
}  // namespace freshen
