// "download" when the disk takes only part of the body: a file size limit on the child cuts its
// write short, as a full disk does (with SIGXFSZ ignored, write() gives a short count and then
// EFBIG). Only POSIX lets a test set such a limit on the program it starts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

// Lowers this process's file size limit, which a child inherits with the ignored SIGXFSZ, and
// puts both back when it goes. Only the child writes files meanwhile (the output pipe is not
// limited).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_ = {};
  bool ok_ = false;
  void (*old_handler_)(int) = SIG_DFL;
};

TEST(DownloadCommandPosixTest, PartlyWrittenFileIsRemoved) {
  ServeFile("big.bin", std::string(100000, 'b'));
  std::u16string folder = MakeScratchDir("download_partial");
  // The body goes to a temporary file first: a write that fails leaves no part of it, and the
  // older copy under the name stays as it was.
  WriteWholeFile(folder + u"\\big.bin", "an older copy");
  RunResult r;
  {
    FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.ok());
    r = RunProgram(ProgramPath(),
                   {u"download", u"https://" + FilesHost() + u"/big.bin", u"/temp:" + folder});
  }
  EXPECT_EQ(r.exit_code, ExitCode(-4));
  EXPECT_EQ(r.output, " FAILED\n");
  EXPECT_EQ(EntriesBelow(folder), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(ReadWholeFile(folder + u"\\big.bin"), "an older copy");
  EXPECT_EQ(RequestsFor("/big.bin").size(), 1u);

  // Without the limit the same download is whole.
  r = RunProgram(ProgramPath(),
                 {u"download", u"https://" + FilesHost() + u"/big.bin", u"/temp:" + folder});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(ReadWholeFile(folder + u"\\big.bin"), std::string(100000, 'b'));
}

// A download folder that someone else prepared (the old default lay in /tmp, open to every
// account) with a link in it to a file of root's: the file behind the link is never written.
// (A folder of another account is refused as well: FilesPosixTest shows that check, which
// needs a second account, and the network tests' namespace maps root alone.)
TEST(DownloadCommandPosixTest, PlantedLinkIsNeverWrittenThrough) {
  ServeFile("files/setup.exe", "served bytes");
  struct Case {
    const char* what;
    bool folder_is_a_link;
  };
  const Case cases[] = {{"the folder is a link", true}, {"a link in the folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string scratch =
        MakeScratchDir(std::string("download_planted_") + (c.folder_is_a_link ? "folder" : "file"));
    std::u16string victim = scratch + u"\\victim";
    WriteWholeFile(victim, "root's file");
    std::u16string real = scratch + u"\\prepared";
    std::filesystem::create_directory(FsPath(real));
    ASSERT_EQ(chmod(FsPath(real).c_str(), 01777), 0);
    std::filesystem::create_symlink(FsPath(victim), FsPath(real + u"\\setup.exe"));
    std::u16string folder = real;
    if (c.folder_is_a_link) {
      folder = scratch + u"\\keldorane-updater";
      std::filesystem::create_directory_symlink(FsPath(real), FsPath(folder));
    }
    RunResult r =
        RunProgram(ProgramPath(), {u"download", u"https://" + FilesHost() + u"/files/setup.exe",
                                   u"/temp:" + CommandLinePath(folder)});
    EXPECT_EQ(r.exit_code, ExitCode(-4));
    EXPECT_EQ(r.output, " FAILED\n");
    EXPECT_EQ(ReadWholeFile(victim), "root's file");
  }
}

}  // namespace
}  // namespace freshen::test
