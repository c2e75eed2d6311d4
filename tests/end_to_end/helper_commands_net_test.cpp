// "download" and "print", end to end: the built program against the local test server, each
// test in its own private network namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "base/text/text.h"
#include "base/web/web.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

std::u16string FilesUrl(const std::u16string& path) { return u"https://" + FilesHost() + path; }

std::string Line(const std::string& text) { return text + ProgramLineEnd(); }

RunResult Freshen(std::vector<std::u16string> args) {
  args.push_back(u"/embedded");  // after the URL: it counts as a word like any other
  return RunProgram(ProgramPath(), args);
}

const std::string kBinary("installer\0bytes\r\n\xff", 18);

TEST(DownloadCommandTest, SavesUnderTheNameFromTheUrlOrTheNameOption) {
  ServeFile("files/setup.exe", kBinary);
  struct Case {
    const char* what;
    std::vector<std::u16string> extra;
    const char16_t* saved_as;
  };
  const Case cases[] = {
      {"name from the URL", {}, u"setup.exe"},
      {"/name: wins", {u"/NAME:other.bin"}, u"other.bin"},
  };
  for (const auto& c : cases) {
    std::u16string folder = MakeScratchDir("download_ok");
    std::vector<std::u16string> args = {u"download", FilesUrl(u"/files/setup.exe?x=1"),
                                        u"/temp:" + folder + u"\\"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Freshen(args);
    EXPECT_EQ(r.exit_code, 0u) << c.what;
    EXPECT_EQ(r.output, Line(" done")) << c.what;
    EXPECT_EQ(ReadWholeFile(folder + u"\\" + c.saved_as), kBinary) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FsPath(folder)),
                            std::filesystem::directory_iterator()),
              1)
        << c.what;
  }
  ASSERT_EQ(RequestsFor("/files/setup.exe?x=1").size(), 2u);
}

TEST(DownloadCommandTest, NoSlashInTheUrlIsUsage) {
  std::u16string folder = MakeScratchDir("download_noslash");
  RunResult r = Freshen({u"download", u"https:" + FilesHost(), u"/temp:" + folder});
  EXPECT_EQ(r.exit_code, ExitCodeOfMinusOne());
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(ReadRequestLog().empty());
}

// Fetched but not written is a failure, and leaves no file behind.
TEST(DownloadCommandTest, FailedWhenTheBodyCannotBeWritten) {
  ServeFile("files/a.bin", "A");
  std::u16string folder = MakeScratchDir("download_nowrite");
  struct Case {
    const char* what;
    std::u16string url;
    std::u16string temp;
  };
  const Case cases[] = {
      {"empty name", FilesUrl(u"/files/?x=1"), folder},
      {"missing download folder", FilesUrl(u"/files/a.bin"), folder + u"\\missing"},
  };
  for (const auto& c : cases) {
    RunResult r = Freshen({u"download", c.url, u"/temp:" + c.temp});
    EXPECT_EQ(r.exit_code, ExitCode(-4)) << c.what;
    EXPECT_EQ(r.output, Line(" FAILED")) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(FsPath(folder)));
  // Nothing is fetched that could not be written: no name, no folder.
  EXPECT_TRUE(RequestsFor("/files/?x=1").empty());
  EXPECT_TRUE(RequestsFor("/files/a.bin").empty());
}

// What the program may hold of a body: ASan keeps freed blocks resident in its quarantine,
// which is the sanitizer's memory, not the program's, so the measured child runs without it.
std::vector<std::pair<std::string, std::string>> MeasuredEnvironment() {
  if (!BuiltWithAddressSanitizer()) return {};
  std::string options = GetEnv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", options + (options.empty() ? "" : ":") + "quarantine_size_mb=0"}};
}

void ExpectPeakBelowTwiceTheLimit(const RunResult& r, const char* what) {
  if (r.peak_memory == 0) {
    std::cout << "note: no peak memory figure for an ended child here\n";
    return;
  }
  std::cout << what << ": peak " << (r.peak_memory >> 20) << " MiB for a limit of "
            << (kMaxHelperBodyLength >> 20) << " MiB\n";
  EXPECT_LT(r.peak_memory, 2 * uint64_t{kMaxHelperBodyLength}) << what;
}

// Whether the client asked to have the one request to target decoded from gzip.
bool AskedForGzip(const std::string& target) {
  auto requests = RequestsFor(target);
  return requests.size() == 1 &&
         requests[0].Header("Accept-Encoding").find("gzip") != std::string::npos;
}

// A body without end, and 3 MB of gzip that decodes to 3 GiB, stop at the commands' limit.
TEST(DownloadCommandTest, EndlessBodyAndGzipBombFailWithNothingWritten) {
  struct Case {
    const char* what;
    const char16_t* path;
  };
  const Case cases[] = {
      {"endless body", u"/endless/setup.exe"},
      {"gzip bomb", u"/bomb/3072"},
  };
  for (const auto& c : cases) {
    std::u16string folder = MakeScratchDir("download_unbounded");
    RunResult r =
        RunProgram(ProgramPath(), {u"download", FilesUrl(c.path), u"/temp:" + folder, u"/embedded"},
                   MeasuredEnvironment());
    if (std::u16string(c.path).rfind(u"/bomb/", 0) == 0 && !AskedForGzip(WideToAscii(c.path))) {
      // Not decoded (Wine's WinHTTP asks for no decompression): the 3 MB as sent is the body.
      EXPECT_EQ(r.exit_code, 0u) << c.what;
      EXPECT_EQ(r.output, Line(" done")) << c.what;
      EXPECT_LT(std::filesystem::file_size(FsPath(folder + u"\\3072")), 3500000u) << c.what;
      std::cout << "note: the client did not decode; the bomb was saved compressed\n";
      continue;
    }
    EXPECT_EQ(r.exit_code, ExitCode(-4)) << c.what;
    EXPECT_EQ(r.output, Line(" FAILED")) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(FsPath(folder))) << c.what;
    ExpectPeakBelowTwiceTheLimit(r, c.what);
  }
}

TEST(DownloadCommandTest, FetchFailureIsFailed) {
  std::u16string folder = MakeScratchDir("download_dead");
  RunResult r = Freshen({u"download", u"https://" + DeadHost() + u"/x.bin", u"/temp:" + folder});
  EXPECT_EQ(r.exit_code, ExitCode(-4));
  EXPECT_EQ(r.output, Line(" FAILED"));
  EXPECT_TRUE(std::filesystem::is_empty(FsPath(folder)));
}

// A name from the URL never leads the file out of the download folder, nor holds what the
// command interpreter would expand later: refused unfetched.
TEST(DownloadCommandTest, NameThatIsNotPlainIsRefused) {
  std::u16string root = MakeScratchDir("download_escape");
  std::u16string folder = root + u"\\dl";
  std::filesystem::create_directories(FsPath(folder));
  ServeFile("evil.txt", "evil");
  const std::u16string urls[] = {
      FilesUrl(u"/x\\..\\..\\evil.txt"), FilesUrl(u"/.."),         FilesUrl(u"/."),
      FilesUrl(u"/evil.txt:stream"),     FilesUrl(u"/a*b"),        FilesUrl(u"/%TEMP%.exe"),
      FilesUrl(u"/evil%2etxt"),          FilesUrl(u"/run!x!.exe"),
  };
  for (const auto& url : urls) {
    RunResult r = Freshen({u"download", url, u"/temp:" + folder});
    EXPECT_EQ(r.exit_code, ExitCode(-4));
    EXPECT_EQ(r.output, Line(" FAILED"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(FsPath(folder)));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FsPath(root)),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(ReadRequestLog().empty());
}

TEST(PrintCommandTest, WritesTheBodyUpToItsFirstZeroWithNoLineEnd) {
  ServeFile("doc.txt", "line one\nline two");
  ServeFile("zero.bin", std::string("before\0after", 12));
  struct Case {
    const char16_t* path;
    std::string expected;
  };
  const Case cases[] = {
      {u"/doc.txt", "line one\nline two"},
      {u"/zero.bin", "before"},
  };
  for (const auto& c : cases) {
    RunResult r = Freshen({u"print", FilesUrl(c.path)});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(PrintCommandTest, EndlessBodyFailsAndWritesNothing) {
  RunResult r = RunProgram(ProgramPath(), {u"print", FilesUrl(u"/endless/doc.txt"), u"/embedded"},
                           MeasuredEnvironment());
  EXPECT_EQ(r.exit_code, ExitCode(-4));
  EXPECT_EQ(r.output, "");
  ExpectPeakBelowTwiceTheLimit(r, "print of an endless body");
}

TEST(PrintCommandTest, FailureWritesNothing) {
  RunResult r = Freshen({u"print", u"https://" + DeadHost() + u"/doc.txt"});
  EXPECT_EQ(r.exit_code, ExitCode(-4));
  EXPECT_EQ(r.output, "");
}

}  // namespace
}  // namespace freshen::test
