// POSIX-only system facts: which temporary folder the download folder goes under.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "base/system/system.h"

namespace freshen {
namespace {

// /tmp is shared by every account; the account's own runtime folder comes first.
TEST(SystemPosixTest, TemporaryFolderPrefersTheAccountsOwnFolder) {
  struct Case {
    const char* runtime;
    const char* tmpdir;
    std::u16string expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp", u"\\run\\user\\1000\\"},
      {"relative", "/var/tmp/", u"\\var\\tmp\\"},
      {nullptr, "/var/tmp", u"\\var\\tmp\\"},
      {nullptr, nullptr, u"\\tmp\\"},
      {"", "", u"\\tmp\\"},
  };
  for (const auto& c : cases) {
    c.runtime ? setenv("XDG_RUNTIME_DIR", c.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
    c.tmpdir ? setenv("TMPDIR", c.tmpdir, 1) : unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolder(), c.expected) << (c.runtime ? c.runtime : "(unset)");
  }
}

// The scan's pool is sized by this count, so a process held to one processor (taskset) must
// not start eight threads.
TEST(SystemPosixTest, ProcessorCountFollowsTheAffinityMask) {
  unsigned result = 0;
  // A thread of its own, so that the test's own affinity stays as it was.
  std::thread held([&result] {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    result = UsableProcessorCount();
  });
  held.join();
  EXPECT_EQ(result, 1u);
  EXPECT_GE(UsableProcessorCount(), 1u);
}

}  // namespace
}  // namespace freshen
