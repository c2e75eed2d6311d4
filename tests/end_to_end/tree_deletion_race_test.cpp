// DeleteDirectoryTree against another process that, while the tree goes, swaps one of its
// sub-folders for a link to an outside folder holding files of the same names, again and again
// (tests/end_to_end/link_swapper.py). The deletion must never reach the outside folder: every one
// of its files is still there after every run. 100 runs of a tree of 10,000 entries on Linux, in
// four tests of 25 that may run side by side; under Wine 20 (five per test), since each run there
// is slow, and there the deletion stops at the first link it meets (Wine cannot remove a link as a
// link).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/files/files.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::FsPath;

constexpr int kFolders = 99;
constexpr int kFilesPerFolder = 100;  // 99 folders of 100 files: 9,999 entries with the tree
constexpr int kSwapped = 50;

int FilesIn(const std::u16string& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FsPath(folder), ec)) {
    if (entry.is_regular_file() &&
        test::ReadWholeFile(folder + u"\\" + entry.path().filename().u16string()) == "outside")
      ++count;
  }
  return count;
}

class TreeDeletionRaceTest : public ::testing::TestWithParam<int> {};

TEST_P(TreeDeletionRaceTest, SwappedSubFolderNeverLeadsOutside) {
  const int runs = test::IsWindowsBuild() ? 5 : 25;
  const std::string script =
      test::HostPathOf(test::SourceDir() + u"\\tests\\end_to_end\\link_swapper.py");
  int stopped_at_link = 0;
  long total_swaps = 0;
  for (int run = 0; run < runs; ++run) {
    std::u16string scratch =
        test::MakeScratchDir("race_" + std::to_string(GetParam()) + "_" + std::to_string(run));
    std::string host = test::HostPathOf(scratch);
    ASSERT_FALSE(host.empty());
    std::string command = "python3 '" + script + "' '" + host + "' " + std::to_string(kFolders) +
                          " " + std::to_string(kFilesPerFolder) + " " + std::to_string(kSwapped) +
                          " >/dev/null 2>&1 &";
    ASSERT_TRUE(test::RunHostProgram("/bin/sh", {"-c", command}));
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(FsPath(scratch + u"\\ready")); }));

    bool removed = DeleteDirectoryTree(scratch, u"\\tree\\", true);

    test::WriteWholeFile(scratch + u"\\stop", "");
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(FsPath(scratch + u"\\done")); }));
    ASSERT_EQ(FilesIn(scratch + u"\\outside"), kFilesPerFolder) << "run " << run;
    if (!removed) ++stopped_at_link;
    total_swaps += std::stol("0" + test::ReadWholeFile(scratch + u"\\done"));
    // The host's rm removes links as links, under Wine too.
    ASSERT_TRUE(test::RunHostProgram("/bin/rm", {"-rf", host}));
  }
  // The race was real: the swapper had a link at the name many times meanwhile.
  EXPECT_GT(total_swaps, 0);
  std::printf("%d runs, %ld swaps, %d deletions stopped by a link they met\n", runs, total_swaps,
              stopped_at_link);
}

INSTANTIATE_TEST_SUITE_P(Parts, TreeDeletionRaceTest, ::testing::Range(0, 4));

}  // namespace
}  // namespace freshen
