// RunUpdateStep on a real installation and against the local test server: what each step word
// marks, fetches and answers.
#include <gtest/gtest.h>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/text/text.h"
#include "tests/support/capture.h"
#include "tests/support/releases.h"
#include "tests/support/run_folders.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "update/steps.h"

namespace freshen {
namespace {

using test::ProgramLineEnd;

// Each test gets a new release and two scratch folders named after it, fills them with File and
// runs steps with Step. The steps of one test share release_ and the folders, so a second Step
// sees what the first one fetched.
class StepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    download_ = test::MakeScratchDir("steps_download_" + name);
    install_ = test::MakeScratchDir("steps_install_" + name);
    release_ = std::make_shared<SRelease>();
  }

  // A file of the release with content new_content, served by the test server; the
  // installation holds installed (nothing when null).
  void File(const std::u16string& path, const std::string& new_content, const char* installed) {
    auto file = std::make_shared<SFile>();
    file->path = path;
    file->hash = test::HashTextOf(new_content);
    // Backslashes become slashes for the server: sub\b.dll is served as s/sub/b.dll.
    std::string served = "s/" + WideToUtf8Lenient(path);
    for (auto& c : served)
      if (c == '\\') c = '/';
    file->url = u"https://" + test::FilesHost() + u"/" + Utf8ToWide(served);
    release_->files[path] = file;
    test::ServeFile(served, new_content);
    if (installed) test::WriteWholeFile(install_ + u"\\" + path, installed);
  }

  // Takes the word through ParseUpdateStep, so its parsing is tested too. Returns the step's
  // answer and puts what the run printed into out.
  int32_t Step(const std::u16string& step, std::string* out, const std::u16string& scope = u"") {
    int32_t result = 0;
    *out = test::CaptureStdoutBytes([&] {
      result = RunUpdateStep(release_, ParseUpdateStep(step), test::OpenedFolder(download_).get(),
                             install_, scope);
    });
    return result;
  }

  std::u16string download_, install_;
  std::shared_ptr<SRelease> release_;
};

TEST_F(StepsTest, NoReleaseOrNoFilesIsMinusTen) {
  std::string out;
  // The inner check is for the answer, the outer one for silence. The call is made directly
  // because Step passes release_, which is not null.
  EXPECT_EQ(test::CaptureStdoutBytes([&] {
              EXPECT_EQ(RunUpdateStep(nullptr, UpdateStep::kAll,
                                      test::OpenedFolder(download_).get(), install_, u""),
                        -10);
            }),
            "");
  // Here the release exists but still has no files.
  EXPECT_EQ(Step(u"scan", &out), -10);
  EXPECT_EQ(out, "");
}

TEST_F(StepsTest, ScanCountsWithoutFetchingAndUnknownWordsDoNothing) {
  File(u"a.dll", "new a", "old a");
  File(u"b.dll", "b", "b");
  File(u"c.dll", "new c", nullptr);
  File(u"d.dll", "new d", "old d");
  std::string out;
  // a.dll and d.dll differ, and c.dll is missing, which counts as a difference; b.dll is equal, so
  // the count is 3.
  EXPECT_EQ(Step(u"scan", &out), 3);
  EXPECT_EQ(out, "");
  EXPECT_EQ(release_->files[u"b.dll"]->state, FileState::Unchanged);
  EXPECT_EQ(release_->files[u"c.dll"]->state, FileState::Pending);
  // Wrong case, an unknown word and a trailing space: all three parse to kUnknown and answer 0
  // although three files differ.
  for (const char16_t* word : {u"Scan", u"install", u"scan "}) {
    EXPECT_EQ(Step(word, &out), 0);
    EXPECT_EQ(out, "");
  }
  // Covers the scan and the three unknown words: none of them sent the server a request.
  EXPECT_TRUE(test::ReadRequestLog().empty());
}

TEST_F(StepsTest, UpToDateInstallationNeedsNothing) {
  File(u"a.dll", "a", "a");
  std::string out;
  EXPECT_EQ(Step(u"scan", &out), 0);
  EXPECT_EQ(Step(u"prepare", &out), 0);
  EXPECT_EQ(out, "") << "no \"Downloading\" when nothing differs";
}

// A second "prepare" (or a later "apply") finds every changed file in place.
TEST_F(StepsTest, PrepareTwiceFetchesOnce) {
  File(u"a.dll", "new a", "old a");
  File(u"sub\\b.dll", "new b", nullptr);
  std::string out;
  EXPECT_EQ(Step(u"prepare", &out), 2);
  EXPECT_EQ(out, "Downloading" + std::string(ProgramLineEnd()) + "\tDownloading: a.dll ... done" +
                     ProgramLineEnd() + "\tDownloading: sub\\b.dll ... done" + ProgramLineEnd());
  // Still 2, since nothing was installed in between. The heading is printed but no file lines, as
  // both files are already in the download folder.
  EXPECT_EQ(Step(u"apply", &out), 2);
  EXPECT_EQ(out, "Downloading" + std::string(ProgramLineEnd()));
  EXPECT_EQ(test::RequestsFor("/s/a.dll").size(), 1u);
}

TEST_F(StepsTest, ScopeLimitsWhatIsMarkedAndFetched) {
  File(u"Templates.ini", "new templates", "old templates");
  File(u"KdraDll.dll", "new dll", "old dll");
  File(u"KdraMsg.dll", "new msg", "old msg");
  std::string out;
  // The empty word is kAll. The scope takes in Templates.ini and leaves out the two dlls, so 1 of
  // 3 differing files counts.
  EXPECT_EQ(Step(u"", &out, u"tmpl"), 1);
  EXPECT_EQ(out, "Downloading" + std::string(ProgramLineEnd()) +
                     "\tDownloading: Templates.ini ... done" + ProgramLineEnd());
  // Unchanged although its content differs: a file outside the scope is not marked Pending.
  EXPECT_EQ(release_->files[u"KdraDll.dll"]->state, FileState::Unchanged);
  EXPECT_EQ(test::ReadWholeFile(download_ + u"\\Templates.ini"), "new templates");
}

TEST_F(StepsTest, FetchFailureIsPassedOn) {
  File(u"a.dll", "new a", "old a");
  // Only the address changes. The file still differs from the installed one, so the scan marks it
  // and the download is what fails.
  release_->files[u"a.dll"]->url = u"https://" + test::DeadHost() + u"/a.dll";
  std::string out;
  EXPECT_EQ(Step(u"prepare", &out), -4);
}

}  // namespace
}  // namespace freshen
