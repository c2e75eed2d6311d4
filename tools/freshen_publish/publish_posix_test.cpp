// freshen-publish on what only POSIX folders hold: a pipe among the files is refused unread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

TEST(PublishPosixTest, PipeInTheFolderIsRefusedUnread) {
  fs::path root = FsPath(MakeScratchDir(PerTestName("publish")));
  Write(root / "files" / "ok.txt", "ok");
  // Nothing opens this pipe for writing, so a blocking open for reading would wait without end: a
  // tool that tried to read it would hang here.
  ASSERT_EQ(mkfifo((root / "files" / "pipe").c_str(), 0600), 0);
  ToolRun run = RunPublish({"release", "--key", DevKey(), "--dir", (root / "files").u8string(),
                            "--base-url", "https://dl.example.com/r/", "--version", "1", "--out",
                            (root / "release.json").u8string()});
  EXPECT_EQ(run.exit_code, 1);
  // The whole of stderr is compared. With a single fault HashFolder adds no closing count line,
  // and ok.txt must not be mentioned.
  EXPECT_EQ(run.err, "freshen-publish: " + (root / "files" / "pipe").u8string() +
                         ": a pipe; only regular files are published\n");
  EXPECT_FALSE(fs::exists(root / "release.json"));
}

}  // namespace
}  // namespace freshen::test
