// DownloadUpdateFiles when its folders cannot be used: no transfer can run, and none is waited
// for. No server is started: a file that had to be fetched fails before any request.
#include "update/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;

// Runs the download on a thread of its own, so that a wait for a transfer nobody runs fails
// the test instead of hanging it (the limit is far above what the call needs).
int32_t DownloadWithin(const std::u16string& folder, const std::shared_ptr<SFileList>& record,
                       std::string* out) {
  int32_t result = 0;
  *out = test::CaptureStdoutBytes([&] {
    std::promise<int32_t> done;
    std::future<int32_t> answer = done.get_future();
    std::thread([&done, folder, record] {
      done.set_value(DownloadUpdateFiles(test::OpenedFolder(folder).get(), record));
    }).detach();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Standard output is captured here: the verdict goes to standard error.
      std::fprintf(stderr, "FAILED: DownloadUpdateFiles still waits after 60 s\n");
      std::_Exit(1);  // the waiting thread holds references to this frame
    }
    result = answer.get();
  });
  return result;
}

TEST(DownloadFoldersUnusableTest, EveryFileFailsAtOnceAndNothingWaits) {
  enum class Setup { kNoFolder, kNoPartial, kLinkAtFolder, kLinkAtPartial, kAllInPlace };
  struct Case {
    const char* what;
    Setup setup;
    int32_t result;
    std::initializer_list<std::string> lines;
  };
  const Case cases[] = {
      {"no download folder",
       Setup::kNoFolder,
       kDownloadFetchFailed,
       {"Downloading", "\tDownloading: a.dll ... FAILED"}},
      {"a file at .partial",
       Setup::kNoPartial,
       kDownloadFetchFailed,
       {"Downloading", "\tDownloading: a.dll ... FAILED"}},
      {"a link as the download folder",
       Setup::kLinkAtFolder,
       kDownloadFetchFailed,
       {"Downloading", "\tDownloading: a.dll ... FAILED"}},
      {"a link at .partial",
       Setup::kLinkAtPartial,
       kDownloadFetchFailed,
       {"Downloading", "\tDownloading: a.dll ... FAILED"}},
      // Nothing to fetch: no transfer, and the unusable .partial does not matter.
      {"zero transfers", Setup::kAllInPlace, 2, {"Downloading"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string scratch =
        test::MakeScratchDir(test::PerTestName("dl_unusable" + std::to_string(n++)));
    std::u16string folder = scratch + u"\\download";
    std::u16string victim = scratch + u"\\victim";
    fs::create_directories(test::FsPath(victim));
    auto record = std::make_shared<SFileList>();
    for (const char16_t* path : {u"a.dll", u"b.dll"}) {
      auto file = std::make_shared<SFile>();
      file->path = path;
      file->hash = test::HashTextOf("content of " + WideToUtf8Lenient(path));
      file->url = u"https://127.0.0.1:9/never/asked";
      file->state = FileState::Pending;
      record->files[path] = file;
    }
    switch (c.setup) {
      case Setup::kNoFolder:
        break;
      case Setup::kNoPartial:
        fs::create_directories(test::FsPath(folder));
        test::WriteWholeFile(folder + u"\\.partial", "not a folder");
        break;
      case Setup::kLinkAtFolder:
        ASSERT_TRUE(test::MakeFolderLink(folder, victim));
        break;
      case Setup::kLinkAtPartial:
        fs::create_directories(test::FsPath(folder));
        ASSERT_TRUE(test::MakeFolderLink(folder + u"\\.partial", victim));
        break;
      case Setup::kAllInPlace:
        fs::create_directories(test::FsPath(folder));
        test::WriteWholeFile(folder + u"\\.partial", "not a folder");
        test::WriteWholeFile(folder + u"\\a.dll", "content of a.dll");
        test::WriteWholeFile(folder + u"\\b.dll", "content of b.dll");
        break;
    }
    std::string out;
    EXPECT_EQ(DownloadWithin(folder, record, &out), c.result);
    EXPECT_EQ(out, test::ProgramLines(c.lines));
    const FileState expected =
        c.setup == Setup::kAllInPlace ? FileState::Ready : FileState::Pending;
    for (const auto& [path, file] : record->files) EXPECT_EQ(file->state, expected);
    EXPECT_TRUE(fs::is_empty(test::FsPath(victim))) << "nothing is made through a link";
    if (c.setup == Setup::kLinkAtFolder) {
      EXPECT_TRUE(test::RemoveFolderLink(folder));
    }
    if (c.setup == Setup::kLinkAtPartial) {
      EXPECT_TRUE(test::RemoveFolderLink(folder + u"\\.partial"));
    }
  }
}

}  // namespace
}  // namespace freshen
