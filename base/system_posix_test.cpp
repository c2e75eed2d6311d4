// POSIX-only system facts: which temporary folder the download folder goes under.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/system.h"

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

}  // namespace
}  // namespace freshen
