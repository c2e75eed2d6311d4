#include "base/log/log.h"

#include <gtest/gtest.h>

namespace freshen {
namespace {

TEST(LogTest, IsoUtcTime) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a century leap year
      {1798254245, "2026-12-26T03:04:05Z"},
      {4107542399, "2100-02-28T23:59:59Z"},  // 2100 is no leap year
      {4107542400, "2100-03-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(IsoUtcTime(c.seconds), c.text) << c.seconds;
}

TEST(LogTest, NewerHalfIsCutAtALineEnd) {
  struct Case {
    const char* content;
    const char* kept;
  };
  const Case cases[] = {
      {"aaaa\nbbbb\ncccc\ndddd\n", "cccc\ndddd\n"},  // the middle is a line start
      {"aaaa\nbbbbbb\ncc\n", "cc\n"},                // the middle falls inside "bbbbbb"
      {"a\nb\n", "b\n"},
      {"one line without end", ""},
      {"a very long older line that takes most of it\nnew\n", "new\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NewerHalfOfLog(c.content), c.kept) << c.content;
}

}  // namespace
}  // namespace freshen
