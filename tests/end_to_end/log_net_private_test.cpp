// The run's log tells why a command failed where its console says little or nothing: the
// update server not reached, an error page in place of a file, a wrong installer signature,
// an add-on that is missing or has no files for the probed platform. Each run is made twice,
// without and with /log:, and the console must not change.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files/files.h"
#include "base/text/text.h"
#include "tests/support/releases.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  // Serves what the run needs and makes its files under dir; returns the words of the command.
  std::function<std::vector<std::u16string>(const std::u16string& dir)> prepare;
  std::vector<std::string> in_log;
};

std::vector<std::u16string> UpdateWords(const std::u16string& dir,
                                        std::vector<std::u16string> words) {
  fs::create_directories(FsPath(dir + u"\\install"));
  words.push_back(u"/path:" + CommandLinePath(dir + u"\\install"));
  words.push_back(u"/temp:" + CommandLinePath(dir + u"\\download"));
  return words;
}

class LogRunsTest : public ::testing::Test {
 protected:
  void TearDown() override { DeleteDirectoryTree(GetUpdaterTempDir() + u"\\", u"", true); }
};

TEST_F(LogRunsTest, EachLogNamesTheCause) {
  if (!BuiltWithDevelopmentKey()) GTEST_SKIP() << "built with another public key";
  const std::string update_host = WideToUtf8Lenient(UpdateHost());
  const std::string files_host = WideToUtf8Lenient(FilesHost());
  const Case cases[] = {
      {"an error page for a file of the release",
       [](const std::u16string& dir) {
         ServeUpdateAnswer(AnswerWith("release", MakeSignedRelease({{u"a.dll", "new"}}, "gone")));
         return UpdateWords(dir, {u"update", u"Keldorane", u"/channel:stable"});
       },
       {"GET https://" + files_host + "/gone/a.dll: HTTP 404 (Not Found), ", "wrong hash: https://",
        "the signed hash is " + WideToUtf8Lenient(HashTextOf("new"))}},
      {"a wrong installer signature",
       [](const std::u16string& dir) {
         fs::copy_file(FsPath(RecorderPath()), FsPath(dir + u"\\Setup.exe"));
         fs::copy_file(FsPath(BuildSignedFixture(0) + u".sig"), FsPath(dir + u"\\Setup.exe.sig"));
         return std::vector<std::u16string>{u"run_setup", CommandLinePath(dir + u"\\Setup.exe")};
       },
       {"signature check of ", "Setup.exe.sig failed: 0xC000A000"}},
      {"an add-on to remove that is not installed",
       [](const std::u16string& dir) {
         ServeUpdateAnswer("{}");
         return UpdateWords(dir, {u"modify", u"remove:Nope"});
       },
       {"add-on Nope is not installed: no usable record in "}},
      {"an add-on without files for the platform",
       [](const std::u16string& dir) {
         ServeUpdateAnswer(R"({"addons":{"list":[{"id":"Tools","files-a64":[],)"
                           R"("installPath-a64":"\\"}]}})");
         return UpdateWords(dir, {u"modify", u"add:Tools", u"/agent_arch:x86"});
       },
       {"probed platform: service , agent x86, framework ",
        "add-on Tools for service , agent x86, framework : \"files\" with 0 files",
        "add-on Tools: no file list for this platform"}},
      // Last: the server stays unreachable for the rest of this test's namespace.
      {"the update server not reached",
       [](const std::u16string& dir) {
         MakeUpdateHostUnreachable();
         return UpdateWords(dir, {u"update", u"Keldorane", u"/channel:stable"});
       },
       {"GET https://" + update_host + "/update.php?software=Keldorane&action=update",
        ": no response after ",
        IsWindowsBuild() ? "ms: connection refused (error 12029"
                         : "ms: connection refused (Couldn't connect to server",
        "Cannot reach the update server "}},
  };
  for (const auto& c : cases) {
    std::u16string plain_dir = MakeScratchDir(PerTestName(std::string("plain ") + c.what));
    std::vector<std::u16string> words = c.prepare(plain_dir);
    words.push_back(u"/embedded");
    RunResult plain = RunProgram(ProgramPath(), words);

    std::u16string dir = MakeScratchDir(PerTestName(std::string("logged ") + c.what));
    std::u16string log = dir + u"\\run.log";
    words = c.prepare(dir);
    words.push_back(u"/embedded");
    words.push_back(u"/log:" + CommandLinePath(log));
    RunResult logged = RunProgram(ProgramPath(), words);
    EXPECT_EQ(logged.output, plain.output) << c.what;
    EXPECT_EQ(logged.exit_code, plain.exit_code) << c.what;

    std::string text = ReadWholeFile(log);
    for (const std::string& part : c.in_log)
      EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << part << "\n" << text;
    // The last line gives the exit code, whole (the console shows POSIX its low byte only).
    size_t at = text.rfind(" exit code ");
    ASSERT_NE(at, std::string::npos) << c.what;
    EXPECT_EQ(ExitCode(std::stoi(text.substr(at + 11))), logged.exit_code) << c.what;
    EXPECT_EQ(text.find('\n', at), text.size() - 1) << c.what;
  }
}

}  // namespace
}  // namespace freshen::test
