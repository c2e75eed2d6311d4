// The lines an administrator reads when a command fails: each failure's console line (none under
// /embedded, whose caller reads only the documented lines), its log line and its exit code;
// the help and the version; and the transient download progress on an interactive console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/usage.h"
#include "base/files/files.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "tests/support/console_run.h"
#include "tests/support/releases.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program for a table of failures, both with /embedded and on a console, and
// compares what it shows, logs and returns with what each case expects. For each round the case's
// set-up changes the test server, the download folder or the mounts, Scratch supplies the paths
// and the options that name them, and the log is read back once the program has ended. Further
// tests cover a refusing proxy, the help and version texts, and download progress, where Screen
// replays the terminal's bytes so that the result can be compared with piped output.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The paths of one run. Only root and install are made here: download and log are left to the
// program, or to a case's set-up that needs the folder beforehand.
struct Scratch {
  std::u16string root, install, download, log;
  explicit Scratch(const std::string& name) {
    root = MakeScratchDir(PerTestName("messages_") + name);
    install = root + u"\\install";
    download = root + u"\\dl";
    log = root + u"\\run.log";
    fs::create_directories(FsPath(install));
  }
  // Takes the words by value, so a case's own list stays as it is and can be used again for the
  // second round.
  std::vector<std::u16string> Words(std::vector<std::u16string> words) const {
    words.push_back(u"/path:" + CommandLinePath(install));
    words.push_back(u"/temp:" + CommandLinePath(download));
    words.push_back(u"/log:" + CommandLinePath(log));
    return words;
  }
};

// A host program run from the test (mounts in the test's namespace). False where it cannot run.
bool Host(const std::string& command) {
  // CanRunHostPrograms is asked first, so no shell is started where it says no. Only a status of 0
  // counts as success.
  return CanRunHostPrograms() && std::system(command.c_str()) == 0;
}

std::string Utf8(const std::u16string& s) { return WideToUtf8Lenient(s); }

// The reason the Windows build gives for a certificate fault: Wine reports 12157 for each.
std::string CertReason(const char* posix_reason) {
  return IsWindowsBuild() ? kWebSecureFailed : posix_reason;
}

// One row of the table. A null set_up means that nothing needs preparing, and a null line means
// that the console text is not checked; log and code are checked in each round that runs. The
// texts are functions, called only when they are compared.
struct FailureCase {
  const char* what;
  std::function<bool(const Scratch&)> set_up;  // false: the case cannot be made here
  std::vector<std::u16string> words;
  std::function<std::string()> line;  // the console line added (not under /embedded)
  std::function<std::string()> log;   // a part of the log
  int32_t code;
};

TEST(MessagesTest, EachFailureHasItsLineItsLogAndItsCode) {
  const std::u16string update = UpdateHost();
  const std::string host = Utf8(update);
  // Signs the files under the same prefix that they are served below, so the release's URLs lead
  // to them.
  auto release_of = [](const std::vector<ReleaseFile>& files) {
    auto release = MakeSignedRelease(files, "m");
    ServeReleaseFiles(files, "m");
    return release;
  };
  const FailureCase cases[] = {
      {"server refuses the connection",
       [](const Scratch&) { return MakeUpdateHostUnreachable(), true; },
       {u"update", u"K", u"/channel:s"},
       [&] { return "Cannot reach the update server " + host + ": connection refused"; },
       [] { return std::string("connection refused ("); },
       -10},
      {"name not found",
       nullptr,
       {u"print", u"https://nosuch.keldorane.example/x"},
       [] {
         return std::string("Cannot print https://nosuch.keldorane.example/x: name not found");
       },
       [] { return std::string("name not found ("); },
       -4},
      {"certificate for another name",
       nullptr,
       {u"print", u"https://localhost/x"},
       [] { return "Cannot print https://localhost/x: " + CertReason(kWebCertName); },
       [] { return CertReason(kWebCertName) + " ("; },
       -4},
      {"certificate of an untrusted CA",
       nullptr,
       {u"print", u"https://" + OtherCaHost() + u"/x"},
       [] {
         return "Cannot print https://" + Utf8(OtherCaHost()) +
                "/x: " + CertReason(kWebCertUntrusted);
       },
       [] { return CertReason(kWebCertUntrusted) + " ("; },
       -4},
      {"print of an http URL",
       nullptr,
       {u"print", u"http://x/y"},
       [] { return std::string("Cannot print http://x/y: ") + kWebUrlRefused; },
       [] { return std::string("Cannot print http://x/y"); },
       -4},
      {"missing channel",
       nullptr,
       {u"update", u"Keldorane"},
       [] {
         return std::string(
             "No release channel or version given: add /channel:[stable|preview|live] or "
             "/version:[a.bb.c]");
       },
       [] { return std::string("No release channel or version given"); },
       -1},
      {"unknown option",
       [](const Scratch&) { return MakeUpdateHostUnreachable(), true; },
       {u"update", u"K", u"/channel:s", u"/embeded"},
       [] { return std::string("Unknown option /embeded ignored"); },
       [] { return std::string("unknown option /embeded ignored"); },
       -10},
      {"expired release",
       [&](const Scratch& s) {
         auto release = release_of({{u"KdraSvc.exe", "service"}});
         // Version and expiry are set before SignSecond, so the release is signed with the past
         // date in it and the run fails for its age, not for its signature.
         release->version = u"3";
         release->expires = u"2001-02-03T04:05:06Z";
         SignSecond(release.get());
         fs::create_directories(FsPath(s.download));
         // The release goes straight into the download folder as update.json, for a run that has
         // only the apply step.
         WriteWholeFile(s.download + u"\\update.json", ReleaseToJson(release));
         return true;
       },
       {u"update", u"K", u"/channel:s", u"/step:apply"},
       nullptr,
       [] { return std::string("expired at 2001-02-03T04:05:06Z, the clock reads 20"); },
       -6},
      {"refused download folder",
       [](const Scratch& s) {
         // Open to others: refused on POSIX; Windows refuses only a link, made from the host.
         if (IsWindowsBuild()) return false;
         fs::create_directories(FsPath(s.download));
         // Permissions for everyone are what gets the folder refused on POSIX.
         fs::permissions(FsPath(s.download), fs::perms::all);
         return true;
       },
       {u"update", u"K", u"/channel:s"},
       nullptr,
       [] { return std::string(" refused: "); },
       -10},
      {"full disk",
       [&](const Scratch& s) {
         // The file of 256 KiB (256 << 10 = 262144 bytes) cannot fit on the 64 KiB file system
         // mounted below, so writing the download must fail.
         ServeUpdateAnswer(
             AnswerWith("release", release_of({{u"big.bin", std::string(256 << 10, 'x')}})));
         fs::create_directories(FsPath(s.download));
         // mode=0700 matters: a mounted folder open to others would be refused as in the case
         // before, and the disk would never fill.
         return Host("mount -t tmpfs -o size=64k,mode=0700 tmpfs '" + EnvPath(s.download) + "'");
       },
       {u"update", u"K", u"/channel:s"},
       nullptr,
       [] { return std::string("a download could not be written: 0xC000007F ("); },
       -4},
      {"read-only installation",
       [&](const Scratch& s) {
         ServeUpdateAnswer(AnswerWith("release", release_of({{u"KdraSvc.exe", "service 2"}})));
         std::string dir = EnvPath(s.install);
         // Binding the folder onto itself makes it a mount point of its own, which can then be
         // remounted read-only without touching the file system around it.
         return Host("mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" +
                     dir + "'");
       },
       {u"update", u"K", u"/channel:s"},
       nullptr,
       [] { return std::string("0xC00000A2 ("); },
       -16},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool embedded : {true, false}) {
      // The name takes the first 12 characters of the description and the round, so "server
      // refuses the connection" gives "server refus_e" and "server refus_c".
      Scratch s(std::string(c.what).substr(0, 12) + (embedded ? "_e" : "_c"));
      // Host and answer are set anew in each round, because an earlier set-up may have made the
      // host unreachable or left its release being served. This must come before set_up, which
      // changes them again.
      ServeUpdateHostFrom(Server::kPython);
      ServeUpdateAnswer("");
      if (c.set_up && !c.set_up(s)) {
        std::cout << "not made here: " << c.what << "\n";
        // Leaves the loop over the two rounds only; the next case still runs.
        break;
      }
      std::vector<std::u16string> words = s.Words(c.words);
      std::string shown;
      uint32_t code = 0;
      if (embedded) {
        words.push_back(u"/embedded");
        RunResult r = RunProgram(ProgramPath(), words);
        ASSERT_TRUE(r.started);
        shown = r.output;
        code = r.exit_code;
        if (c.line) {
          EXPECT_FALSE(Contains(shown, c.line())) << shown;
        }
      } else {
        ConsoleRunResult r = RunProgramOnConsole(ProgramPath(), words);
        ASSERT_TRUE(r.started);
        shown = r.text;
        code = r.exit_code;
        if (c.line) {
          // The added line end pins the end of the message: any text after the expected reason
          // would fail the check.
          EXPECT_TRUE(Contains(shown, c.line() + "\n")) << shown;
        }
      }
      EXPECT_EQ(code, ExitCode(c.code)) << shown;
      // The log lies beside the install and download folders, not in them, so a full or read-only
      // mount does not keep it from being written.
      std::string log = ReadWholeFile(s.log);
      EXPECT_TRUE(Contains(log, c.log())) << shown << log;
      std::string dir = EnvPath(s.install);
      // Runs after each round, also where nothing was mounted: the messages are dropped and the
      // final true hides the failed umount.
      Host("umount '" + EnvPath(s.download) + "' 2>/dev/null; umount '" + dir +
           "' 2>/dev/null; true");
    }
  }
}

TEST(MessagesTest, AProxyThatRefusesIsNamed) {
  if (IsWindowsBuild()) GTEST_SKIP() << "WinHTTP under Wine takes no proxy from the environment";
  Scratch s("proxy");
  // The program inherits the variable from the test's environment. It is removed right after the
  // run, before the checks, so that later runs do not go through the proxy.
  SetEnv("https_proxy", "http://127.0.0.3:3128");
  RunResult r = RunProgram(ProgramPath(), s.Words({u"update", u"K", u"/channel:s"}));
  UnsetEnv("https_proxy");
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_TRUE(Contains(r.output, "Cannot reach the update server " + Utf8(UpdateHost()) +
                                     ": the proxy http://127.0.0.3:3128 refused the connection\n"))
      << r.output;
}

TEST(MessagesTest, HelpAndVersionEndWithZero) {
  std::string help;
  // Built from the program's own help table, so this checks that the whole text is printed with
  // the right line ends, not how it is worded.
  for (const auto& line : HelpLines()) help += Utf8(line) + ProgramLineEnd();
  for (const char16_t* word : {u"--help", u"-h", u"/?"}) {
    RunResult r = RunProgram(ProgramPath(), {word, u"/embedded"});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.output, help);
    EXPECT_TRUE(Contains(r.output, "-10 ")) << "the exit codes";
  }
  RunResult r = RunProgram(ProgramPath(), {u"--version", u"/embedded"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, ProgramLines({IsWindowsBuild() ? "Freshen.exe 1.0.0" : "freshen 1.0.0"}));
}

// What a terminal shows once bytes with carriage returns and "erase to the line's end" are
// played on it.
std::string Screen(const std::string& bytes) {
  // There is one line from the start, so lines.back() is valid even for empty input. Example:
  // "abc", a carriage return, "X" and the erase sequence give "abc", then "Xbc" with the column at
  // 1, then "X".
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
      // The column never lies beyond the line's end, since it grows only with a character written
      // and otherwise returns to 0. The resize therefore cuts and never pads.
      lines.back().resize(column);
      // Skips "[K"; the loop's own step passes the escape character.
      i += 2;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  std::string out;
  // Line ends go between the lines only. Text that ends in a line end has an empty last line here,
  // so it comes back unchanged.
  for (size_t i = 0; i + 1 < lines.size(); ++i) out += lines[i] + "\n";
  return out + lines.back();
}

// A file that takes about three seconds (/slow/ sends 512 bytes every 50 ms): the status shows
// on an interactive console, and the screen at the end is the plain output.
TEST(MessagesTest, ProgressOnATerminalLeavesThePlainLines) {
  const std::vector<ReleaseFile> files = {{u"big.bin", std::string(30 << 10, 'p')}};
  // The release's URLs go through slow/ while the file itself is served below p. At 512 bytes
  // every 50 ms, 30720 bytes take 60 pieces, or 3 seconds, which leaves time for the progress to
  // show.
  auto release = MakeSignedRelease(files, "slow/p");
  ServeReleaseFiles(files, "p");
  ServeUpdateAnswer(AnswerWith("release", release));
  Scratch plain_run("plain");
  // Windows: without /embedded the lines go to a console, not to the test's pipe.
  std::vector<std::u16string> plain_words = plain_run.Words({u"update", u"K", u"/channel:s"});
  if (ProgramNeedsEmbedded()) plain_words.push_back(u"/embedded");
  RunResult plain = RunProgram(ProgramPath(), plain_words);
  // One file was installed, hence 1.
  ASSERT_EQ(plain.exit_code, 1u) << plain.output;
  EXPECT_FALSE(Contains(plain.output, "KiB")) << "no progress into a pipe";

  Scratch tty_run("tty");
  std::string shown;
  if (IsWindowsBuild()) {
    ConsoleRunResult r =
        RunProgramOnConsole(ProgramPath(), tty_run.Words({u"update", u"K", u"/channel:s"}));
    ASSERT_EQ(r.exit_code, 1u) << r.text;
    // The Windows run ends here, with the console's text compared directly; the rest needs
    // script(1).
    EXPECT_EQ(r.text, AsShownOnConsole(plain.output));
    return;
  }
  // script(1) gives the program a pseudo-terminal and copies what it writes to the pipe.
  std::string command;
  // Each word is put in single quotes because script hands the command to a shell, which would
  // otherwise treat the backslashes in the paths as escapes.
  for (const auto& w : tty_run.Words({u"update", u"K", u"/channel:s"}))
    command += " '" + Utf8(w) + "'";
  // -q leaves out script's own messages, -e passes on the program's exit code and -c gives the
  // command; the transcript file goes to /dev/null.
  RunResult r = RunProgram(u"/usr/bin/script",
                           {u"-qec", Utf8ToWide(EnvPath(ProgramPath()) + command), u"/dev/null"});
  ASSERT_TRUE(r.started);
  std::string bytes = r.output;
  // A terminal turns each line end into a carriage return and a line feed. Only these pairs are
  // changed back; the lone carriage returns of the progress stay for Screen to play.
  for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.replace(at, 2, "\n");
  EXPECT_TRUE(Contains(bytes, " of 30.0 KiB, ")) << bytes;
  EXPECT_TRUE(Contains(bytes, "\x1b[K")) << bytes;
  // The progress must have wiped itself: anything left of it on a line would differ from the piped
  // output.
  EXPECT_EQ(Screen(bytes), plain.output);
}

}  // namespace
}  // namespace freshen::test
