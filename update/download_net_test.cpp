// DownloadUpdateFiles against the local test server: what is fetched, what is reused, the lines
// written, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/buffer.h"
#include "base/hash.h"
#include "base/text.h"
#include "tests/support/capture.h"
#include "tests/support/fs_links.h"
#include "tests/support/releases.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "update/download.h"

namespace freshen {
namespace {

namespace fs = std::filesystem;
using test::ProgramLineEnd;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::MakeScratchDir(std::string("download_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    record_ = std::make_shared<SFileList>();
  }

  // A Pending file whose signed content is content, served at "/u/<served_as>" (the file's
  // path with slashes when served_as is empty), or at url when given.
  std::shared_ptr<SFile> Add(const std::u16string& path, const std::string& content,
                             const std::u16string& url = u"") {
    auto file = std::make_shared<SFile>();
    file->path = path;
    file->hash = test::HashTextOf(content);
    std::string served = WideToUtf8Lenient(path);
    for (auto& c : served)
      if (c == '\\') c = '/';
    file->url = url.empty() ? u"https://" + test::FilesHost() + u"/u/" + Utf8ToWide(served) : url;
    file->state = FileState::Pending;
    record_->files[path] = file;
    return file;
  }

  int32_t Run(std::string* out) {
    int32_t result = 0;
    *out = test::CaptureStdoutBytes([&] { result = DownloadUpdateFiles(folder_, record_); });
    return result;
  }

  std::string InFolder(const std::u16string& path) {
    return test::ReadWholeFile(folder_ + u"\\" + path);
  }

  std::u16string folder_;
  std::shared_ptr<SFileList> record_;
};

TEST_F(DownloadTest, NothingPendingWritesTheFirstLineOnly) {
  Add(u"a.dll", "a")->state = FileState::Unchanged;
  Add(u"b.dll", "b")->state = FileState::Ready;
  std::string out;
  EXPECT_EQ(Run(&out), 0);
  EXPECT_EQ(out, test::ProgramLines({"Downloading"}));
  EXPECT_TRUE(test::ReadRequestLog().empty());
}

TEST_F(DownloadTest, FetchesWhatIsNotInPlaceIntoSubFolders) {
  test::ServeFile("u/b.dll", "bee");
  test::ServeFile("u/32/KdraDll.dll", "dll");
  auto a = Add(u"a.dll", "aye");
  auto b = Add(u"b.dll", "bee");
  auto c = Add(u"32\\KdraDll.dll", "dll");
  test::WriteWholeFile(folder_ + u"\\a.dll", "aye");  // left by an earlier run, whole
  std::string out;
  EXPECT_EQ(Run(&out), 3);
  EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: 32\\KdraDll.dll ... done",
                                     "\tDownloading: b.dll ... done"}));
  EXPECT_EQ(InFolder(u"b.dll"), "bee");
  EXPECT_EQ(InFolder(u"32\\KdraDll.dll"), "dll");
  EXPECT_EQ(a->state, FileState::Ready);
  EXPECT_EQ(b->state, FileState::Ready);
  EXPECT_EQ(c->state, FileState::Ready);
  EXPECT_TRUE(test::RequestsFor("/u/a.dll").empty());
  // Everything is in place now: a second call on the same record fetches nothing.
  EXPECT_EQ(Run(&out), 0);
  EXPECT_EQ(out, test::ProgramLines({"Downloading"}));
}

// A cut or altered file left in the download folder (an interrupted run) is never taken for
// the finished one.
TEST_F(DownloadTest, PartOfAFileInPlaceIsFetchedAgain) {
  std::string whole(100000, 'x');
  test::ServeFile("u/big.bin", whole);
  Add(u"big.bin", whole);
  test::WriteWholeFile(folder_ + u"\\big.bin", whole.substr(0, 4096));
  std::string out;
  EXPECT_EQ(Run(&out), 1);
  EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: big.bin ... done"}));
  EXPECT_EQ(InFolder(u"big.bin"), whole);
}

TEST_F(DownloadTest, FetchFailureStopsBeforeLaterFiles) {
  test::ServeFile("u/a.dll", "a");
  test::ServeFile("u/c.dll", "c");
  auto a = Add(u"a.dll", "a");
  auto b = Add(u"b.dll", "b", u"https://" + test::DeadHost() + u"/u/b.dll");
  auto c = Add(u"c.dll", "c");
  std::string out;
  EXPECT_EQ(Run(&out), kDownloadFetchFailed);
  EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: a.dll ... done",
                                     "\tDownloading: b.dll ... FAILED"}));
  EXPECT_EQ(a->state, FileState::Ready);
  EXPECT_EQ(b->state, FileState::Pending);
  EXPECT_EQ(c->state, FileState::Pending);
  EXPECT_TRUE(test::RequestsFor("/u/c.dll").empty());
  EXPECT_FALSE(fs::exists(test::FsPath(folder_ + u"\\b.dll")));
  EXPECT_FALSE(fs::exists(test::FsPath(folder_ + u"\\c.dll")));
}

// Whatever arrives that is not the signed content is refused before anything is written: other
// content, an error page (a fetch that succeeds whatever the status), a body cut short.
TEST_F(DownloadTest, WrongContentIsBadAndNotWritten) {
  const std::string content(5000, 'k');
  test::ServeFile("u/other.dll", "something else");
  test::ServeFile("u/half.dll", content.substr(0, 2500));
  struct Case {
    const char* what;
    std::u16string url;
  };
  const Case cases[] = {
      {"other content", u"/u/other.dll"},
      {"error page", u"/u/missing.dll"},
      {"cut short", u"/cut/u/half.dll"},  // declared 1000 bytes longer than what comes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record_->files.clear();
    auto file = Add(u"x.dll", content, u"https://" + test::FilesHost() + c.url);
    std::string out;
    EXPECT_EQ(Run(&out), kDownloadBadHash);
    EXPECT_EQ(out, test::ProgramLines({"Downloading", "\tDownloading: x.dll ... BAD!!!"}));
    EXPECT_FALSE(fs::exists(test::FsPath(folder_ + u"\\x.dll")));
    EXPECT_EQ(file->state, FileState::Pending);
  }
}

// Fetched and checked but not written: a failure, never " done".
TEST_F(DownloadTest, FileThatCannotBeWrittenFails) {
  test::ServeFile("u/sub/a.dll", "a");
  test::WriteWholeFile(folder_ + u"\\sub", "a file where the folder should be");
  auto file = Add(u"sub\\a.dll", "a");
  std::string out;
  EXPECT_EQ(Run(&out), kDownloadFetchFailed);
  EXPECT_NE(out.find("\tDownloading: sub\\a.dll ... FAILED" + std::string(ProgramLineEnd())),
            std::string::npos)
      << out;
  EXPECT_EQ(file->state, FileState::Pending);
}

// A link planted where a download goes (a folder link at "32", a link at the file's own name)
// fails that file as a failed write does, and nothing is written behind it.
TEST_F(DownloadTest, LinkWhereADownloadGoesFailsAndIsNotFollowed) {
  std::u16string victim = test::MakeScratchDir(test::PerTestName("download_victim"));
  test::WriteWholeFile(victim + u"\\KdraSvc.exe", "victim");
  struct Case {
    const char16_t* path;
    bool folder_link;
    const char16_t* link;
  };
  const Case cases[] = {
      {u"32\\KdraDll.dll", true, u"32"},
      {u"KdraSvc.exe", false, u"KdraSvc.exe"},
  };
  for (const Case& c : cases) {
    record_->files.clear();
    std::u16string link = folder_ + u"\\" + c.link;
    ASSERT_TRUE(c.folder_link ? test::MakeFolderLink(link, victim)
                              : test::MakeFileLink(link, victim + u"\\KdraSvc.exe"));
    std::string served = WideToUtf8Lenient(c.path);
    for (auto& ch : served)
      if (ch == '\\') ch = '/';
    test::ServeFile("u/" + served, "signed");
    auto file = Add(c.path, "signed");
    std::string out;
    EXPECT_EQ(Run(&out), kDownloadFetchFailed);
    EXPECT_EQ(out,
              test::ProgramLines(
                  {"Downloading", "\tDownloading: " + WideToUtf8Lenient(c.path) + " ... FAILED"}));
    EXPECT_EQ(file->state, FileState::Pending);
    EXPECT_EQ(test::EntriesBelow(victim), std::vector<std::string>{"KdraSvc.exe"});
    EXPECT_EQ(test::ReadWholeFile(victim + u"\\KdraSvc.exe"), "victim");
    EXPECT_TRUE(test::RemoveFolderLink(link));
  }
}

}  // namespace
}  // namespace freshen
