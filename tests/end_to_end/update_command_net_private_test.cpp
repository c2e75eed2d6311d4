// The update command end to end: the built program, copied beside a recorder that stands in for
// the product's control tool and launcher, against the local test server, on a scratch
// installation and download folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "addons/manifest.h"
#include "app/exit_codes.h"
#include "app/update_query.h"
#include "base/files/files.h"
#include "base/files/private_folder.h"
#include "base/host/process.h"
#include "base/system/system.h"
#include "base/text/base64.h"
#include "base/text/text.h"
#include "tests/support/folder_access.h"
#include "tests/support/fs_links.h"
#include "tests/support/registry.h"
#include "tests/support/releases.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "tests/support/unreadable_file.h"
#include "tests/support/wine.h"
#include "update/run_lock.h"
#include "update/trust.h"

namespace freshen::test {
namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& text) { return text + ProgramLineEnd(); }

// Every "arg=" group of the recorder's appended runs: one entry per run, its words joined by
// blanks, with the run's start time.
struct ToolRun {
  std::string words;
  long long start_ms = 0;
  std::string shows;
};

std::vector<ToolRun> ToolRuns(const std::string& record) {
  std::vector<ToolRun> runs;
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(at, end - at);
    at = end + 1;
    if (line.rfind("start=", 0) == 0) {
      runs.push_back({});
      runs.back().start_ms = std::stoll(line.substr(6));
    } else if (!runs.empty() && line.rfind("arg=", 0) == 0) {
      if (!runs.back().words.empty()) runs.back().words += " ";
      runs.back().words += line.substr(4);
    } else if (!runs.empty() && line.rfind("shows=", 0) == 0) {
      runs.back().shows = line.substr(6);
    }
  }
  return runs;
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_folder_ = GetUpdaterTempDir();
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    RemoveForeignCopies(private_folder_);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    program_dir_ = MakeScratchDir("update_program_" + name);
    install_ = MakeScratchDir("update_install_" + name);
    download_ = MakeScratchDir("update_download_" + name) + u"\\keldorane-updater";
    record_ = MakeScratchDir("update_record_" + name) + u"\\record.txt";
    // The program lies beside its control tool and launcher, as in an installation.
    program_ = program_dir_ + u"\\" + SplitPath(ProgramPath()).second;
    fs::copy_file(FsPath(ProgramPath()), FsPath(program_));
    for (const char16_t* tool : {u"\\KdraCtl.exe", u"\\kdralaunch.exe"})
      fs::copy_file(FsPath(RecorderPath()), FsPath(program_dir_ + tool));
  }
  void TearDown() override {
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    RemoveForeignCopies(private_folder_);
  }

  // words, then /embedded, /path: and /temp: of the scratch folders.
  std::vector<std::u16string> WithFolders(std::vector<std::u16string> words) const {
    words.push_back(u"/embedded");
    words.push_back(u"/path:" + CommandLinePath(install_));
    words.push_back(u"/temp:" + CommandLinePath(download_));
    return words;
  }

  // Runs the program with WithFolders(words).
  RunResult Run(std::vector<std::u16string> words,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"FRESHEN_RECORD_FILE", EnvPath(record_)});
    env.push_back({"FRESHEN_RECORD_APPEND", "1"});
    return RunProgram(program_, WithFolders(std::move(words)), env);
  }

  // Runs the program with WithFolders(words), without the recorder, and kills it as soon as
  // stop() answers true: true when it was killed, false when it ended first.
  bool RunKilledWhen(std::vector<std::u16string> words, const std::function<bool()>& stop) {
    return RunProgramUntil(program_, WithFolders(std::move(words)), {}, stop);
  }

  // True once at least bytes of the file with hash lie in its download's temporary file.
  bool PartArrived(const std::u16string& hash, uintmax_t bytes) {
    std::error_code error;
    const auto size = fs::file_size(FsPath(download_ + u"\\.partial\\" + hash + u".part"), error);
    return !error && size >= bytes;
  }

  // After a run killed while the file at target arrived from server: the next run installs the
  // release's two files and fetches the rest of that file with a range request, answered 206.
  // *requests: the two requests for target.
  void ExpectTheNextRunContinues(const std::vector<ReleaseFile>& files, const std::string& target,
                                 Server server, std::vector<LoggedRequest>* requests) {
    RunResult r = Run({u"update", u"K", u"/channel:s"});
    EXPECT_EQ(r.exit_code, 2u) << r.output;
    EXPECT_TRUE(Installation() == AsMap(files));
    *requests = RequestsFor(target, server, 2);
    ASSERT_EQ(requests->size(), 2u);
    EXPECT_EQ((*requests)[1].Header("Range").rfind("bytes=", 0), 0u);
    EXPECT_EQ((*requests)[1].status, 206);
  }

  void Install(const std::u16string& path, const std::string& content) {
    fs::create_directories(FsPath(install_ + u"\\" + path).parent_path());
    WriteWholeFile(install_ + u"\\" + path, content);
  }

  // Every file of the installation, by its path relative to it, but the release state record
  // (checked where it matters).
  std::map<std::u16string, std::string> Installation() {
    std::map<std::u16string, std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(FsPath(install_))) {
      if (!entry.is_regular_file() || entry.path().filename() == "~release.json") continue;
      std::string relative = fs::relative(entry.path(), FsPath(install_)).generic_string();
      for (auto& c : relative)
        if (c == '/') c = '\\';
      std::u16string path = Utf8ToWide(relative);
      files[path] = ReadWholeFile(install_ + u"\\" + path);
    }
    return files;
  }

  static std::map<std::u16string, std::string> AsMap(const std::vector<ReleaseFile>& files) {
    std::map<std::u16string, std::string> m;
    for (const auto& f : files) m[f.path] = f.content;
    return m;
  }

  bool Cached(const char16_t* name) { return fs::exists(FsPath(download_ + u"\\" + name)); }

  std::u16string private_folder_, program_dir_, program_, install_, download_, record_;
};

const std::vector<ReleaseFile> kRelease = {
    {u"KdraSvc.exe", "service 2"},
    {u"32\\KdraDll.dll", "dll 2"},
    {u"Templates.ini", "templates"},
    {u"lang\\de\\KdraMsg.dll", "messages 2"},
};

// The road of a typical request: stop the service and driver, compare, fetch, secure, install,
// start the service after the last file operation, delete the cached documents, and end with
// the number of installed files.
TEST_F(UpdateCommandTest, TypicalUpdateWithRestart) {
  Install(u"KdraSvc.exe", "service 1");
  Install(u"32\\KdraDll.dll", "dll 1");
  Install(u"Templates.ini", "templates");  // already up to date
  Install(u"extra.txt", "not in the release");
  auto release = MakeSignedRelease(kRelease, "r");
  ServeReleaseFiles(kRelease, "r");
  ServeUpdateAnswer(AnswerWith("release", release));

  RunResult r = Run({u"update", u"Keldorane", u"/channel:stable", u"/restart"},
                    {{"FRESHEN_RECORD_SHOW", EnvPath(install_ + u"\\KdraSvc.exe")}});
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(r.output, Line("KdraCtl.exe scandll_silent") + Line("KdraCtl.exe stop KdraSvc") +
                          Line("KdraCtl.exe stop KdraDrv") + Line("KdraCtl.exe stop KdraDrv") +
                          Line("Downloading") + Line("\tDownloading: 32\\KdraDll.dll ... done") +
                          Line("\tDownloading: KdraSvc.exe ... done") +
                          Line("\tDownloading: lang\\de\\KdraMsg.dll ... done") +
                          Line("Applying updates") +
                          Line("\tInstalling: 32\\KdraDll.dll ... done") +
                          Line("\tInstalling: KdraSvc.exe ... done") +
                          Line("\tInstalling: lang\\de\\KdraMsg.dll ... done") +
                          Line("KdraCtl.exe start KdraSvc"));
  auto expected = AsMap(kRelease);
  expected[u"extra.txt"] = "not in the release";
  EXPECT_EQ(Installation(), expected);

  std::vector<ToolRun> runs = ToolRuns(ReadWholeFile(record_));
  ASSERT_EQ(runs.size(), 5u) << ReadWholeFile(record_);
  EXPECT_EQ(runs[0].words, "scandll_silent");
  EXPECT_EQ(runs[1].words, "stop KdraSvc");
  EXPECT_EQ(runs[2].words, "stop KdraDrv");
  EXPECT_EQ(runs[3].words, "stop KdraDrv");
  EXPECT_EQ(runs[4].words, "start KdraSvc");
  EXPECT_GE(runs[3].start_ms - runs[2].start_ms, 2900) << "the pause before the second stop";
  EXPECT_EQ(runs[3].shows, "service 1") << "files are compared only after the stops";
  EXPECT_EQ(runs[4].shows, "service 2") << "the service starts after the last file operation";

  EXPECT_FALSE(Cached(u"update.json"));
  std::vector<LoggedRequest> queries = ReadRequestLog();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0].target.rfind(
                "/update.php?software=Keldorane&action=update&channel=stable&system=windows-", 0),
            0u)
      << queries[0].target;

  // Run again: nothing is left to do.
  r = Run({u"update", u"Keldorane", u"/channel:stable"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, Line("Applying updates"));
}

// The query as the server receives it.
TEST_F(UpdateCommandTest, QueryAsTheServerLogsIt) {
  ServeUpdateAnswer("not json");
  struct Case {
    std::vector<std::u16string> words;
    std::string query;  // up to &system=
  };
  const Case cases[] = {
      {{u"update", u"P", u"/release:preview"}, "software=P&action=update&channel=preview"},
      {{u"upgrade", u"P", u"/version:1.2.3", u"/update:4"},
       "software=P&action=upgrade&version=1.2.3&update=4"},
      {{u"modify", u"/channel:x", u"/version:1"}, "software=keldorane-addons&action=modify"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> words = c.words;
    words.push_back(u"/arch:ARM64");
    RunResult r = Run(words, {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
    std::vector<LoggedRequest> log = ReadRequestLog();
    ASSERT_FALSE(log.empty());
    const std::string& target = log.back().target;
    EXPECT_EQ(target.rfind("/update.php?" + c.query + "&system=windows-", 0), 0u) << target;
    // Wine takes the user's locale from its prefix, not from the program's environment.
    std::string language = IsWindowsBuild() ? WideToUtf8Lenient(QueryLanguage(GetUserLocaleName()))
                                            : std::string("de_DE");
    EXPECT_NE(target.find("-a64&language=" + language), std::string::npos) << target;
    if (c.words[0] != u"modify") {
      EXPECT_EQ(r.exit_code, ExitCode(-2));
      EXPECT_EQ(r.output, Line("No update found !!!"));
    }
  }
  // An update number alone is no version: the server is not asked.
  size_t asked = ReadRequestLog().size();
  RunResult r = Run({u"update", u"P", u"/update:4"});
  EXPECT_EQ(r.exit_code, ExitCode(-1));
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(ReadRequestLog().size(), asked);
}

// One update spread over runs that share the cached release.
TEST_F(UpdateCommandTest, StepsShareTheCachedRelease) {
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease(kRelease, "r");
  ServeReleaseFiles(kRelease, "r");
  ServeUpdateAnswer(AnswerWith("release", release));
  const std::vector<std::u16string> update = {u"update", u"K", u"/channel:s"};
  auto step = [&](const char16_t* word) {
    std::vector<std::u16string> words = update;
    words.push_back(std::u16string(u"/step:") + word);
    return Run(words);
  };

  RunResult r = step(u"scan");
  EXPECT_EQ(r.exit_code, ExitCode(-3)) << "no cached release yet";
  EXPECT_EQ(r.output, Line("No pending update found!"));

  r = step(u"get");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(Cached(u"update.json"));
  size_t asked = ReadRequestLog().size();

  r = step(u"scan");
  EXPECT_EQ(r.exit_code, 4u);
  EXPECT_EQ(r.output, "");
  r = step(u"prepare");
  EXPECT_EQ(r.exit_code, 4u);
  EXPECT_EQ(Installation(), (std::map<std::u16string, std::string>{{u"KdraSvc.exe", "service 1"}}));
  EXPECT_TRUE(Cached(u"update.json")) << "kept after a positive result";
  r = step(u"apply");
  EXPECT_EQ(r.exit_code, 4u);
  EXPECT_EQ(r.output.rfind(Line("Downloading") + Line("Applying updates"), 0), 0u)
      << "everything was in place: nothing fetched again\n"
      << r.output;
  EXPECT_EQ(Installation(), AsMap(kRelease));
  EXPECT_FALSE(Cached(u"update.json")) << "deleted at the end of apply";
  // Only "get" and "prepare" talked to the server: the query once, each file once.
  EXPECT_EQ(ReadRequestLog().size(), asked + 4);

  // Up to date now: "get" caches it again and "scan" finds nothing, which deletes it.
  EXPECT_EQ(step(u"get").exit_code, 0u);
  r = step(u"scan");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_FALSE(Cached(u"update.json"));
}

TEST_F(UpdateCommandTest, GetWithoutAServerLeavesTheCacheAlone) {
  fs::create_directories(FsPath(download_));
  WriteWholeFile(download_ + u"\\update.json", "kept");
  MakeUpdateHostUnreachable();
  RunResult r = Run({u"update", u"K", u"/channel:s", u"/step:get"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(ReadWholeFile(download_ + u"\\update.json"), "kept");
  // Without a step the missing release reaches the steps, which answer -10, silently.
  r = Run({u"update", u"K", u"/channel:s"});
  EXPECT_EQ(r.exit_code, ExitCode(-10));
  EXPECT_EQ(r.output, "");
}

// A link planted at update.json is neither written through by "get" nor followed by the
// deletion at the end of "apply": the file it points at keeps its content.
TEST_F(UpdateCommandTest, LinkAtTheCachedReleaseIsNotFollowed) {
  if (IsWindowsBuild()) GTEST_SKIP() << "the link is made as a POSIX symlink";
  Install(u"KdraSvc.exe", "service 1");
  ServeUpdateAnswer(AnswerWith("release", MakeSignedRelease(kRelease, "r")));
  fs::create_directories(FsPath(download_));
  const std::u16string victim = MakeScratchDir("update_victim") + u"\\victim.txt";
  WriteWholeFile(victim, "victim");
  fs::create_symlink(FsPath(victim), FsPath(download_ + u"\\update.json"));
  for (const char16_t* step : {u"/step:get", u"/step:apply"}) {
    Run({u"update", u"K", u"/channel:s", step});
    EXPECT_EQ(ReadWholeFile(victim), "victim") << WideToUtf8Lenient(step);
    EXPECT_TRUE(fs::is_symlink(FsPath(download_ + u"\\update.json"))) << WideToUtf8Lenient(step);
  }
}

// Whatever the server says that is not a good release leaves the installation as it was.
TEST_F(UpdateCommandTest, BadAnswersChangeNothing) {
  Install(u"KdraSvc.exe", "service 1");
  auto good = MakeSignedRelease(kRelease, "r");
  ServeReleaseFiles(kRelease, "r");
  auto other = MakeSignedRelease({{u"KdraSvc.exe", "something else"}}, "r");
  auto tampered = MakeSignedRelease(kRelease, "r");
  tampered->signature = other->signature;
  auto outside = MakeSignedRelease({{u"..\\outside.dll", "x"}}, "r");
  // Names that Windows would take for one file: such a release could never be installed.
  auto colliding = MakeSignedRelease({{u"KdraSvc.exe", "a"}, {u"KDRASVC.EXE", "b"}}, "r");
  auto short_name = MakeSignedRelease({{u"KdraSvc.exe", "a"}, {u"KDRASV~1.EXE", "b"}}, "r");
  auto empty = MakeSignedRelease({}, "r");
  struct Case {
    const char* what;
    std::string answer;
    int32_t code;
    std::string output;
  };
  const Case cases[] = {
      {"not JSON", "<html>oops</html>", -2, Line("No update found !!!")},
      {"not an object", "[" + AnswerWith("release", good) + "]", -2, Line("No update found !!!")},
      {"release of the wrong type", "{\"release\":[1,2]}", -2, Line("No update found !!!")},
      {"no files", AnswerWith("release", empty), -10, ""},
      {"a path outside the installation", AnswerWith("release", outside), -6,
       Line("INVALID Update SIGNATURE in update.json!!!")},
      {"names that differ in letter case only", AnswerWith("release", colliding), -6,
       Line("INVALID Update SIGNATURE in update.json!!!")},
      {"a short name beside the long one", AnswerWith("release", short_name), -6,
       Line("INVALID Update SIGNATURE in update.json!!!")},
      {"the signature of another release", AnswerWith("release", tampered), -6,
       Line("INVALID Update SIGNATURE in update.json!!!")},
      {"an answer of 50 MiB", AnswerWith("release", good) + std::string(50 << 20, ' '), -10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServeUpdateAnswer(c.answer);
    RunResult r = Run({u"update", u"K", u"/channel:s"});
    EXPECT_EQ(r.exit_code, ExitCode(c.code));
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(Installation(),
              (std::map<std::u16string, std::string>{{u"KdraSvc.exe", "service 1"}}));
    EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\..\\outside.dll")));
  }
}

// An update that installs nothing ends at once: the stopped service is not started again.
TEST_F(UpdateCommandTest, NothingInstalledEndsAtOnce) {
  std::vector<ReleaseFile> files = {{u"KdraSvc.exe", "service 1"}};
  Install(u"KdraSvc.exe", "service 1");
  ServeUpdateAnswer(AnswerWith("release", MakeSignedRelease(files, "r")));
  RunResult r = Run({u"update", u"K", u"/channel:s", u"/restart", u"/open:x"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, Line("KdraCtl.exe scandll_silent") + Line("KdraCtl.exe stop KdraSvc") +
                          Line("KdraCtl.exe stop KdraDrv") + Line("KdraCtl.exe stop KdraDrv") +
                          Line("Applying updates"));
  EXPECT_EQ(ToolRuns(ReadWholeFile(record_)).size(), 4u);
}

// A failed download does not stop the rest of the sequence (the launcher is still started),
// and a download altered on the server is refused.
TEST_F(UpdateCommandTest, DownloadFailuresAreTheResult) {
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease(kRelease, "r");
  ServeFile("r/KdraSvc.exe", "not the signed content");
  ServeUpdateAnswer(AnswerWith("release", release));
  RunResult r = Run({u"update", u"K", u"/channel:s", u"/open:C:\\x y.txt"});
  // The first file in order is not on the server: its error page is no signed content.
  EXPECT_EQ(r.exit_code, ExitCode(-7)) << r.output;
  EXPECT_EQ(r.output, Line("Downloading") + Line("\tDownloading: 32\\KdraDll.dll ... BAD!!!") +
                          Line("KdraCtl.exe open_agent:C:\\x y.txt"));
  std::vector<ToolRun> runs = ToolRuns(ReadWholeFile(record_));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].words, "open_agent:C:\\x y.txt");
  EXPECT_EQ(Installation(), (std::map<std::u16string, std::string>{{u"KdraSvc.exe", "service 1"}}));
}

// A run killed while a file arrives leaves nothing that could pass for that file; the next run
// continues it with a range request and ends with the whole, checked file. Against both
// servers: nginx compresses the first answer where the client asks for gzip (its ETag is then
// weak, so the continuation names its Last-Modified) and answers the range itself.
TEST_F(UpdateCommandTest, RunKilledDuringDownloadIsFinishedByTheNext) {
  const std::string slow = Incompressible(40000, 88172645u);
  const std::vector<ReleaseFile> files = {{u"a.dll", "a 2"}, {u"b.dll", slow}};
  ServeReleaseFiles(files, "r");
  for (Server server : kServers) {
    SCOPED_TRACE(ServerName(server));
    ServeUpdateHostFrom(server);
    fs::remove_all(FsPath(install_));
    fs::create_directories(FsPath(install_));
    fs::remove_all(FsPath(download_));
    auto release = MakeSignedRelease(files, "r");
    // b.dll comes slowly (Python: 512 bytes every 50 ms; nginx: 8 KiB/s): the run is killed
    // while it arrives, once a part of it is on disk under its temporary name.
    release->files[u"b.dll"]->url = u"https://" + FilesHost() + u"/slow/r/b.dll";
    ServeUpdateAnswer(AnswerWith("release", release));
    const std::u16string hash = release->files[u"b.dll"]->hash;
    bool killed = RunKilledWhen({u"update", u"K", u"/channel:s"}, [&] {
      return fs::exists(FsPath(download_ + u"\\a.dll")) && PartArrived(hash, 8192);
    });
    EXPECT_TRUE(killed) << "b.dll takes seconds to arrive";
    EXPECT_NE(ReadWholeFile(download_ + u"\\b.dll"), files[1].content);
    EXPECT_TRUE(Installation().empty());

    std::vector<LoggedRequest> requests;
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRunContinues(files, "/slow/r/b.dll", server, &requests));
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_NE(requests[1].Header("Range"), "bytes=0-");
  }
}

// Kills at many points of an apply, with the installation on the private folder's volume and on
// another one (/dev/shm): after each kill every file is whole (old or new), nothing but the
// release's files lies in the installation (the staging folder only while the journal names
// it), and the next run finishes or undoes the interrupted apply and reaches the release.
TEST_F(UpdateCommandTest, KilledAtManyPointsOfApply) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 300; ++i) {
    std::u16string path = (i % 3 ? u"" : u"sub\\") + Utf8ToWide("f" + std::to_string(1000 + i));
    files.push_back({path + u".dll", "new " + std::to_string(i) + std::string(2000, 'n')});
  }
  auto old_content = [](size_t i) { return "old " + std::to_string(i); };
  auto release = MakeSignedRelease(files, "r");
  ServeReleaseFiles(files, "r");
  ServeUpdateAnswer(AnswerWith("release", release));
  const std::u16string journal = private_folder_ + u"\\apply-journal.txt";
  auto new_count = [&] {
    size_t n = 0;
    for (const auto& f : files) n += ReadWholeFile(install_ + u"\\" + f.path) == f.content;
    return n;
  };
  struct Point {
    const char* what;
    std::function<bool()> reached;
  };
  const Point points[] = {
      {"while securing", [&] { return fs::exists(FsPath(private_folder_ + u"\\~staged")); }},
      {"journal written", [&] { return fs::exists(FsPath(journal)); }},
      {"first file in place", [&] { return new_count() >= 1; }},
      {"half the files in place", [&] { return new_count() >= files.size() / 2; }},
      {"staging in the installation",
       [&] { return fs::exists(FsPath(install_ + u"\\.freshen-staging")); }},
  };
  // The first location lies on the private folder's volume where the harness gives one there
  // (Linux: a folder in the private folder's overlay), so that the files are staged in the
  // private folder itself; the second is another volume.
  std::u16string scratch = install_;
  if (const std::string same = GetEnv("FRESHEN_TEST_PRIVATE_VOLUME"); !same.empty())
    scratch = HostPath(same + "/" + PerTestName("kill_install"));
  // /dev/shm is the machine's: the name tells this build folder's run from another checkout's.
  const std::u16string other = HostPath(
      "/dev/shm/" + PerTestName(IsWindowsBuild() ? "freshen_kill_win" : "freshen_kill_posix") +
      "_" + std::to_string(std::hash<std::u16string>()(BinaryDir())));
  for (const std::u16string& location : {scratch, other}) {
    install_ = location;
    for (const Point& point : points) {
      SCOPED_TRACE(std::string(point.what) + " in " + EnvPath(location));
      // Under Wine a killed program's last handles may keep a folder a moment longer.
      ASSERT_TRUE(WaitFor([&] {
        std::error_code error;
        fs::remove_all(FsPath(install_), error);
        return !error;
      }));
      for (size_t i = 0; i < files.size(); ++i) Install(files[i].path, old_content(i));
      ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:get"}).exit_code, 0u);
      // 300 files; a POSIX shell sees 200 (the exit status is one byte).
      ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:prepare"}).exit_code,
                IsWindowsBuild() ? 300u : 200u);
      bool killed = RunKilledWhen({u"update", u"K", u"/channel:s", u"/step:apply"}, point.reached);
      RecordProperty(point.what, killed ? "killed" : "ended first");
      bool journal_left = fs::exists(FsPath(journal));
      auto release_files = AsMap(files);
      for (const auto& [path, content] : Installation()) {
        auto in_release = release_files.find(path);
        if (in_release != release_files.end()) {
          size_t i = &*std::find_if(files.begin(), files.end(), [&](const ReleaseFile& f) {
            return f.path == path;
          }) - &files[0];
          EXPECT_TRUE(content == in_release->second || content == old_content(i))
              << WideToUtf8Lenient(path) << " holds " << content.substr(0, 20);
        } else if (path.rfind(u"addons\\", 0) != 0) {  // the state records may lie there
          EXPECT_TRUE(journal_left && path.rfind(u".freshen-staging\\", 0) == 0)
              << WideToUtf8Lenient(path) << " is no release file";
        }
      }
      // The next run finishes the job. Under Wine a killed program's handles can outlive it for
      // a moment, so that a run may find a file still held and end with -17 (the journal kept)
      // or -16 (its own apply restored); a later one then finishes.
      RunResult r = Run({u"update", u"K", u"/channel:s", u"/step:apply"});
      if (journal_left) {
        EXPECT_TRUE(r.output.rfind(Line("Finished an interrupted update"), 0) == 0 ||
                    r.output.rfind(Line("Undid an interrupted update"), 0) == 0)
            << r.output.substr(0, 200);
      }
      for (int again = 0; IsWindowsBuild() && again < 3 &&
                          (r.exit_code == ExitCode(-17) || r.exit_code == ExitCode(-16));
           ++again)
        r = Run({u"update", u"K", u"/channel:s", u"/step:apply"});
      EXPECT_GE(r.exit_code_signed(), 0) << r.output.substr(0, 300);
      const auto after = Installation(), release_map = AsMap(files);
      std::string differing;
      for (const auto& [path, content] : after)
        if (path.rfind(u"addons\\", 0) != 0 &&
            (release_map.count(path) == 0 || release_map.at(path) != content))
          differing += WideToUtf8Lenient(path) + " ";
      for (const auto& [path, content] : release_map)
        if (after.count(path) == 0) differing += "(missing)" + WideToUtf8Lenient(path) + " ";
      EXPECT_EQ(differing, "") << r.output.substr(0, 300)
                               << r.output.substr(r.output.size() > 300 ? r.output.size() - 300
                                                                        : 0);
      EXPECT_FALSE(fs::exists(FsPath(journal)));
      EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\.freshen-staging")));
    }
  }
  std::error_code ignored;
  fs::remove_all(FsPath(other), ignored);
}

// An apply that cannot install a file ends with -16 and puts the installation back as it was;
// the cached documents stay, so the next /step:apply, the fault gone, reaches the release.
TEST_F(UpdateCommandTest, FailedApplyRestoresAndKeepsTheCache) {
  struct Case {
    const char* what;
    bool windows_only;  // POSIX enforces no share modes: an open file is renamed like any other
  };
  for (const Case& c : {Case{"a folder at a file's name", false}, Case{"a file held open", true}}) {
    if (c.windows_only && !IsWindowsBuild()) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(FsPath(install_));
    fs::create_directories(FsPath(install_));
    Install(u"KdraSvc.exe", "service 1");
    Install(u"32\\KdraDll.dll", "dll 1");
    auto release = MakeSignedRelease(kRelease, "r");
    ServeReleaseFiles(kRelease, "r");
    ServeUpdateAnswer(AnswerWith("release", release));
    std::vector<std::u16string> words = {u"update", u"K", u"/channel:s", u"/step:get"};
    ASSERT_EQ(Run(words).exit_code, 0u);
    std::optional<UnreadableFile> held;
    if (c.windows_only) {
      held.emplace(install_ + u"\\Templates.ini");
      ASSERT_TRUE(held->ok());
    } else {
      fs::create_directories(FsPath(install_ + u"\\Templates.ini\\inside"));
    }
    const auto before = Installation();
    words.back() = u"/step:apply";
    RunResult r = Run(words);
    EXPECT_EQ(r.exit_code, ExitCode(kExitApplyRestored));
    EXPECT_NE(r.output.find(Line("\tInstalling: Templates.ini ... FAILED") +
                            Line("Update failed - the installation was restored")),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Installation(), before);
    EXPECT_EQ(EntriesBelow(install_).size(), c.windows_only ? 4u : 5u) << "nothing staged left";
    EXPECT_TRUE(Cached(u"update.json"));

    held.reset();
    fs::remove_all(FsPath(install_ + u"\\Templates.ini"));
    r = Run(words);
    EXPECT_EQ(r.exit_code, 4u) << r.output;
    EXPECT_EQ(Installation(), AsMap(kRelease));
    EXPECT_FALSE(Cached(u"update.json"));
  }
}

// One run at a time: a run that finds the lock held waits and then goes on; two runs started
// together both end well, one after the other, and never leave a cut or unchecked file.
TEST_F(UpdateCommandTest, TwoRunsAtOnce) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 100; ++i)
    files.push_back(
        {Utf8ToWide("f" + std::to_string(i) + ".dll"), std::string(5000, 'a' + i % 26)});
  auto release = MakeSignedRelease(files, "r");
  ServeReleaseFiles(files, "r");
  ServeUpdateAnswer(AnswerWith("release", release));
  const std::vector<std::u16string> words = {u"update", u"K", u"/channel:s"};

  FolderHandle folder;
  ASSERT_TRUE(NtSuccess(OpenPrivateFolder(private_folder_, &folder)));
  RunLock held;
  ASSERT_EQ(TakeRunLock(&folder, 0, &held), RunLockResult::kHeld);
  // Held long enough for the program to start and find it taken, whatever the machine's pace.
  std::thread letting_go([&] {
    SleepMilliseconds(8000);
    held = RunLock();
  });
  RunResult waited = Run(words);
  letting_go.join();
  EXPECT_EQ(waited.output.rfind(Line("Waiting for another update to finish"), 0), 0u)
      << waited.output.substr(0, 200);
  EXPECT_EQ(waited.exit_code, 100u);
  EXPECT_EQ(Installation(), AsMap(files));

  for (auto& f : files) Install(f.path, "old");
  RunResult first, second;
  std::thread other([&] { second = Run(words); });
  first = Run(words);
  other.join();
  for (const RunResult* r : {&first, &second}) EXPECT_GE(r->exit_code_signed(), 0) << r->output;
  EXPECT_EQ(first.exit_code + second.exit_code, 100u) << "one installs, the other finds it done";
  EXPECT_EQ(Installation(), AsMap(files));
}

// A release of 20,000 files (a server answer of about 3 MiB, more than the cache was once read
// back with) goes through every step; each step's count reads as 200 in a POSIX shell. All but
// a few files lie in the download folder already, as an earlier "prepare" leaves them (taken
// as they are when their hash holds): 20,000 requests, each on a fresh TLS connection, would
// take longer than a test may.
TEST_F(UpdateCommandTest, ReleaseOf20000FilesGoesThroughEveryStep) {
  // Under Wine the four runs over 20,000 files take longer than a test may (300 s).
  if (IsWindowsBuild()) GTEST_SKIP() << "too slow under Wine; the Linux build runs it";
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 20000; ++i) {
    std::string name = "d" + std::to_string(i / 1000) + "\\file" + std::to_string(i) + ".dat";
    files.push_back({Utf8ToWide(name), std::to_string(i)});
  }
  auto release = MakeSignedRelease(files, "r");
  ServeReleaseFiles(std::vector<ReleaseFile>(files.begin(), files.begin() + 10), "r");
  for (size_t i = 10; i < files.size(); ++i) {
    std::u16string path = download_ + u"\\" + files[i].path;
    fs::create_directories(FsPath(path).parent_path());
    WriteWholeFile(path, files[i].content);
  }
  std::string answer = AnswerWith("release", release);
  ASSERT_GT(answer.size(), 1u << 20);
  ServeUpdateAnswer(answer);
  const uint32_t count = IsWindowsBuild() ? 20000u : 200u;
  std::vector<std::u16string> words = {u"update", u"K", u"/channel:s", u"/step:get"};
  EXPECT_EQ(Run(words).exit_code, 0u);
  for (const char16_t* step : {u"/step:scan", u"/step:prepare", u"/step:apply"}) {
    SCOPED_TRACE(WideToUtf8Lenient(step));
    words.back() = step;
    RunResult r = Run(words);
    EXPECT_EQ(r.exit_code, count) << r.output.substr(0, 300);
  }
  EXPECT_TRUE(Installation() == AsMap(files));
}

// One catalogue entry: id, the files (signed now) under files_key ("files" or a variant such as
// "files-x64") with their signature under files_key + "-sig", and more members as JSON text.
std::string AddonEntry(const std::string& id, const std::vector<ReleaseFile>& files,
                       const std::string& files_key = "files", const std::string& more = "") {
  auto signed_files = MakeSignedRelease(files, "a/" + id);
  ServeReleaseFiles(files, "a/" + id);
  JsonValuePtr release = JsonParse(ReleaseToJson(signed_files).c_str());
  std::string list = WideToAscii(JsonStringify(*AsObject(*release).Find(u"files")));
  std::string entry = "{\"id\":\"" + id + "\",\"" + files_key + "\":" + list + ",\"" + files_key +
                      "-sig\":\"" + WideToUtf8Lenient(signed_files->signature) + "\"";
  if (!more.empty()) entry += "," + more;
  return entry + "}";
}

std::string Catalogue(const std::vector<std::string>& entries) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return "{\"list\":[" + list + "]}";
}

// "modify" with add:A and /restart: the service is stopped, A is fetched and placed into its
// folder of the installation, its record written and its download folder removed, and the
// service started again.
TEST_F(UpdateCommandTest, ModifyAddsAnAddonBetweenStopAndStart) {
  ServeUpdateAnswer("{\"addons\":" +
                    Catalogue({AddonEntry("Pack", {{u"p.dll", "pack"}, {u"sub\\q.dat", "q"}},
                                          "files", "\"installPath\":\"\\\\addons\\\\Pack\\\\\"")}) +
                    "}");
  fs::create_directories(FsPath(install_ + u"\\addons"));
  RunResult r = Run({u"modify", u"add:Pack", u"/restart"});
  EXPECT_EQ(r.exit_code, 2u) << r.output;
  EXPECT_EQ(r.output,
            Line("KdraCtl.exe scandll_silent") + Line("KdraCtl.exe stop KdraSvc") +
                Line("KdraCtl.exe stop KdraDrv") + Line("KdraCtl.exe stop KdraDrv") +
                Line("Downloading addon Pack") + Line("Downloading") +
                Line("\tDownloading: p.dll ... done") + Line("\tDownloading: sub\\q.dat ... done") +
                Line("Installing addon Pack") + Line("Applying updates") +
                Line("\tInstalling: p.dll ... done") + Line("\tInstalling: sub\\q.dat ... done") +
                Line("KdraCtl.exe start KdraSvc"));
  EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\Pack\\p.dll"), "pack");
  EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\Pack\\sub\\q.dat"), "q");
  EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\addons\\Pack.json")));
  EXPECT_FALSE(fs::exists(FsPath(download_ + u"\\Pack")));
  EXPECT_FALSE(Cached(u"addons.json"));
  std::vector<ToolRun> runs = ToolRuns(ReadWholeFile(record_));
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[4].words, "start KdraSvc");
}

// A link planted at an add-on's download folder (<download folder>\\Demo) leaves its files no
// place to go: the run fails them at once with -4 instead of waiting for transfers that nothing
// runs, and lets go of the run lock, so that the next run goes ahead; the link's target is
// never written.
TEST_F(UpdateCommandTest, LinkAtAnAddonsDownloadFolderFailsAtOnce) {
  ServeUpdateAnswer("{\"addons\":" +
                    Catalogue({AddonEntry("Demo", {{u"d.dll", "demo"}}, "files",
                                          "\"installPath\":\"\\\\addons\\\\Demo\\\\\"")}) +
                    "}");
  fs::create_directories(FsPath(install_ + u"\\addons"));
  fs::create_directories(FsPath(download_));
  const std::u16string victim = MakeScratchDir(PerTestName("addon_link_victim"));
  ASSERT_TRUE(MakeFolderLink(download_ + u"\\Demo", victim));
  const auto start = std::chrono::steady_clock::now();
  const bool killed = RunKilledWhen({u"modify", u"add:Demo"}, [&] {
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
  });
  ASSERT_FALSE(killed) << "still running after a minute";
  RunResult r = Run({u"modify", u"add:Demo"});
  EXPECT_EQ(r.exit_code, ExitCode(-4)) << r.output;
  EXPECT_EQ(r.output, Line("Downloading addon Demo") + Line("Downloading") +
                          Line("\tDownloading: d.dll ... FAILED"));
  EXPECT_TRUE(fs::is_empty(FsPath(victim)));
  FolderHandle folder;
  ASSERT_TRUE(NtSuccess(OpenPrivateFolder(private_folder_, &folder)));
  RunLock lock;
  EXPECT_EQ(TakeRunLock(&folder, 0, &lock), RunLockResult::kHeld);
  EXPECT_TRUE(RemoveFolderLink(download_ + u"\\Demo"));
}

// The download folder is checked once and used through that handle to the end of the run: a
// refused folder swapped in at its name by rename after the check (while the first add-on's
// file arrives slowly) never receives a file, and the second add-on still lands in the checked
// folder. POSIX: a folder open to all; Windows: a link, the refusals each platform makes.
TEST_F(UpdateCommandTest, RefusedDownloadFolderSwappedInAfterTheCheckReceivesNothing) {
  const std::string slow = Incompressible(40000);
  std::string slow_entry =
      AddonEntry("Slow", {{u"s.dll", slow}}, "files", "\"installPath\":\"\\\\addons\\\\Slow\\\\\"");
  const std::string served = "/a/Slow/s.dll";
  size_t at = slow_entry.find(served);
  ASSERT_NE(at, std::string::npos) << slow_entry;
  slow_entry.replace(at, served.size(), "/slow" + served);  // the signature covers no URL
  ServeUpdateAnswer(
      "{\"addons\":" +
      Catalogue({slow_entry, AddonEntry("Pack", {{u"p.dll", "pack"}}, "files",
                                        "\"installPath\":\"\\\\addons\\\\Pack\\\\\"")}) +
      "}");
  fs::create_directories(FsPath(install_ + u"\\addons"));
  fs::create_directories(FsPath(download_));
  const std::u16string checked = download_ + u".checked";
  const std::u16string victim = MakeScratchDir(PerTestName("swapped_download_victim"));

  RunResult r;
  std::thread run([&] { r = Run({u"modify", u"add:Slow,Pack"}); });
  const bool asked = WaitFor([&] { return !RequestsFor("/slow" + served).empty(); });
  std::error_code error;
  if (asked) fs::rename(FsPath(download_), FsPath(checked), error);
  const bool moved = asked && !error;
  bool swapped = false;
  if (moved && IsWindowsBuild()) {
    swapped = MakeFolderLink(download_, victim);
  } else if (moved) {
    swapped = fs::create_directory(FsPath(download_), error) && !error;
    fs::permissions(FsPath(download_), fs::perms::all, error);
  }
  run.join();
  ASSERT_TRUE(asked) << r.output;
  if (!moved && IsWindowsBuild()) GTEST_SKIP() << "the open download folder cannot be renamed";
  ASSERT_TRUE(moved) << error.message();
  ASSERT_TRUE(swapped);

  const std::u16string refused = IsWindowsBuild() ? victim : download_;
  EXPECT_EQ(EntriesBelow(refused), std::vector<std::string>{}) << r.output;
  // Under Wine the transfer into the folder moved away beneath the run fails (the run ends -4);
  // POSIX goes on in the checked folder to the end.
  if (!IsWindowsBuild()) {
    EXPECT_EQ(r.exit_code, 1u) << r.output;  // each add-on's count of files
    EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\Slow\\s.dll"), slow);
    EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\Pack\\p.dll"), "pack");
  }
  if (IsWindowsBuild()) {
    EXPECT_TRUE(RemoveFolderLink(download_));
  }
}

// Entries planted at names the program owns stop no run: a folder at a download's temporary
// name, a link at the lock file, a FIFO at the private folder's name are moved aside and the
// update reaches the release. Wine renames neither a link nor a FIFO as itself: there the link
// goes aside with its private folder, and the FIFO stays and the run says which folder it
// cannot use.
TEST_F(UpdateCommandTest, PlantedEntriesStopNoRun) {
  enum class Planted { kFolderAtPart, kLinkAtLock, kFifoAsPrivateFolder };
  const std::u16string victim = MakeScratchDir(PerTestName("planted_victim")) + u"\\victim.txt";
  for (Planted planted :
       {Planted::kFolderAtPart, Planted::kLinkAtLock, Planted::kFifoAsPrivateFolder}) {
    SCOPED_TRACE(static_cast<int>(planted));
    DeleteDirectoryTree(private_folder_ + u"\\", u"", true);
    RemoveForeignCopies(private_folder_);
    fs::remove_all(FsPath(install_));
    fs::remove_all(FsPath(download_));
    WriteWholeFile(victim, "victim");
    Install(u"KdraSvc.exe", "service 1");
    auto release = MakeSignedRelease(kRelease, "r");
    ServeReleaseFiles(kRelease, "r");
    ServeUpdateAnswer(AnswerWith("release", release));
    switch (planted) {
      case Planted::kFolderAtPart: {
        std::u16string part = download_ + u"\\.partial\\" + HashTextOf("service 2") + u".part";
        fs::create_directories(FsPath(part));
        WriteWholeFile(part + u"\\inside.txt", "inside");
        break;
      }
      case Planted::kLinkAtLock: {
        FolderHandle folder;
        ASSERT_TRUE(NtSuccess(OpenPrivateFolder(private_folder_, &folder)));
        ASSERT_TRUE(MakeFileLink(private_folder_ + u"\\freshen.lock", victim));
        break;
      }
      case Planted::kFifoAsPrivateFolder:
        ASSERT_TRUE(MakeFifo(private_folder_));
        break;
    }
    RunResult r = Run({u"update", u"K", u"/channel:s"});
    EXPECT_EQ(ReadWholeFile(victim), "victim");
    if (planted == Planted::kFifoAsPrivateFolder && RunningUnderWine()) {
      EXPECT_EQ(r.exit_code, ExitCode(-10));
      EXPECT_EQ(r.output, Line("The private folder " + WideToUtf8Lenient(private_folder_) +
                               " cannot be used"));
      EXPECT_TRUE(RemoveFolderLink(private_folder_));
      continue;
    }
    EXPECT_EQ(r.exit_code, 4u) << r.output;
    EXPECT_EQ(Installation(), AsMap(kRelease));
    if (planted == Planted::kLinkAtLock && RunningUnderWine()) {
      std::vector<std::u16string> aside = ForeignCopiesOf(private_folder_);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(RemoveFolderLink(aside[0] + u"\\freshen.lock"));
    }
    if (planted == Planted::kFifoAsPrivateFolder) {
      std::vector<std::u16string> aside = ForeignCopiesOf(private_folder_);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(RemoveFolderLink(aside[0]));
    }
  }
}

// The connections of one run serve all of it: the update answer, then the product's files and
// each add-on's (three calls, each with its pool of transfers) go over at most four kept-alive
// connections to the files host and one to the update host, against either server.
TEST_F(UpdateCommandTest, OneRunKeepsItsConnections) {
  std::vector<ReleaseFile> product;
  for (int i = 0; i < 8; ++i) {
    product.push_back(
        {u"f" + AsciiToWide(std::to_string(i)) + u".dll", std::string(30000 + i, 'f')});
  }
  auto addon = [&](const std::string& id) {
    std::vector<ReleaseFile> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back({Utf8ToWide(id + std::to_string(i)), id + std::to_string(i)});
    }
    return AddonEntry(id, files, "files",
                      "\"installPath\":\"\\\\addons\\\\" + id + "\\\\\",\"default\":true");
  };
  const std::string catalogue = Catalogue({addon("a"), addon("b")});
  ServeReleaseFiles(product, "r");
  for (Server server : kServers) {
    SCOPED_TRACE(ServerName(server));
    ServeUpdateHostFrom(server);
    fs::remove_all(FsPath(install_));
    fs::create_directories(FsPath(install_ + u"\\addons"));
    fs::remove_all(FsPath(download_));
    auto release = MakeSignedRelease(product, "r");
    ServeUpdateAnswer(AnswerWith("release", release, catalogue));
    const size_t before = ReadRequestLog().size();
    RunResult r = Run({u"install", u"K", u"/channel:s"});
    EXPECT_EQ(r.exit_code, 4u) << r.output;  // the files of the last add-on installed
    EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\b\\b3"), "b3");
    std::vector<LoggedRequest> log = ReadRequestLog(before + 17);
    std::vector<LoggedRequest> update_host, files_host;
    for (size_t i = before; i < log.size(); ++i) {
      EXPECT_TRUE(AnsweredBy(log[i], server)) << log[i].request_line;
      (log[i].Header("Host") == WideToAscii(UpdateHost()) ? update_host : files_host)
          .push_back(log[i]);
    }
    EXPECT_EQ(update_host.size(), 1u);
    EXPECT_EQ(files_host.size(), 16u);
    EXPECT_EQ(ConnectionsOf(update_host), 1u);
    EXPECT_LE(ConnectionsOf(files_host), 4u);
  }
}

// The add and remove rules: unknown ids, the exact comparison of default add-ons with the
// removal list, a failure that skips the removals, and removal without any server.
TEST_F(UpdateCommandTest, AddAndRemoveRules) {
  auto entry = [&](const std::string& id, bool is_default) {
    std::string more = "\"installPath\":\"\\\\addons\\\\" + id + "\\\\\"";
    if (is_default) more += ",\"default\":true";
    return AddonEntry(id, {{Utf8ToWide(id + ".dll"), id + " content"}}, "files", more);
  };
  fs::create_directories(FsPath(install_ + u"\\addons"));
  std::string catalogue = Catalogue({entry("a", true), entry("c", false), entry("d", true)});
  // The product must install something, or the command ends before the add-ons.
  auto release = MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r");
  ServeReleaseFiles({{u"KdraSvc.exe", "service 2"}}, "r");
  Install(u"KdraSvc.exe", "service 1");

  // "install": both default add-ons, though the removal list names one of them in capitals
  // (which then finds a's record only where names ignore case, and removes it there).
  ServeUpdateAnswer(AnswerWith("release", release, catalogue));
  RunResult r = Run({u"install", u"K", u"/channel:s", u"remove:A"});
  EXPECT_NE(r.output.find(Line("Installing addon a")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(Line("Installing addon d")), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Installing addon c"), std::string::npos) << "not a default one";
  EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\d\\d.dll"), "d content");
  EXPECT_EQ(r.exit_code, 0u);

  // "modify" add:b,c with b unknown: c is installed and its result is the exit code.
  ServeUpdateAnswer("{\"addons\":" + catalogue + "}");
  r = Run({u"modify", u"add:b,c"});
  EXPECT_NE(r.output.find(Line("Addon Not Found") + Line("Downloading addon c")), std::string::npos)
      << r.output;
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\c\\c.dll"), "c content");

  // add:b with remove:c: b is not found (-11), so c stays.
  r = Run({u"modify", u"add:b", u"remove:c"});
  EXPECT_EQ(r.exit_code, ExitCode(-11));
  EXPECT_EQ(r.output, Line("Addon Not Found"));
  EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\addons\\c\\c.dll")));

  // A removal needs no server and no catalogue.
  MakeUpdateHostUnreachable();
  r = Run({u"modify", u"remove:c"});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, Line("Removing addon c"));
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\addons\\c")));
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\addons\\c.json")));
  EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\addons\\d\\d.dll"))) << "other add-ons stay";
}

// What the server says outside the signed lists starts nothing: an id that would end the
// quotes of cmd.exe's line is no add-on at all, and an uninstall key where another program
// registered its uninstaller is never taken, so that "remove" can never run that uninstaller.
TEST_F(UpdateCommandTest, UnsignedAddonValuesStartNothing) {
  std::u16string scratch = MakeScratchDir("update_hostile_" + PerTestName("x"));
  std::u16string work = scratch + u"\\work";
  fs::create_directories(FsPath(work));
  UseScratchRegistry(scratch + u"\\registry");
  const std::u16string other_key = TestRegistryKey("other_product");
  DeleteRegistryKey(u"HKEY_LOCAL_MACHINE", other_key);
  // A real script for this platform's interpreter, leaving ran.txt in KDRAHOME.
  const std::string setup = IsWindowsBuild() ? "@echo off\r\necho ran> \"%KDRAHOME%\\ran.txt\"\r\n"
                                             : "printf ran > \"$KDRAHOME/ran.txt\"\n";
  auto entry = [&](const std::string& id, const std::string& more) {
    return AddonEntry(id, {{u"setup.cmd", setup}, {u"a.dll", "a"}}, "files",
                      "\"installer\":\"\\\\setup.cmd\"," + more);
  };
  fs::create_directories(FsPath(install_ + u"\\addons"));
  auto release = MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r");
  ServeReleaseFiles({{u"KdraSvc.exe", "service 2"}}, "r");
  Install(u"KdraSvc.exe", "service 1");
  ServeUpdateAnswer(
      AnswerWith("release", release, Catalogue({entry("x&mkdir PWNED&", "\"default\":true")})));
  RunResult r = RunProgram(program_, WithFolders({u"install", u"K", u"/channel:s"}),
                           {{"FRESHEN_RECORD_FILE", EnvPath(record_)}}, work);
  EXPECT_EQ(r.exit_code, 1u) << r.output;  // the one product file
  EXPECT_EQ(r.output.find("addon"), std::string::npos) << r.output;
  EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), "service 2");
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\ran.txt")));
  for (const std::u16string& folder : {work, install_, program_dir_}) {
    EXPECT_FALSE(fs::exists(FsPath(folder + u"\\PWNED"))) << EnvPath(folder);
    EXPECT_FALSE(fs::exists(FsPath(folder + u"\\pwned"))) << EnvPath(folder);
  }

  // Another product's uninstaller, registered under its own key; the line works.
  std::u16string other = scratch + u"\\other_uninstall.cmd";
  std::u16string other_ran = scratch + u"\\other.txt";
  WriteWholeFile(other, IsWindowsBuild()
                            ? "@echo off\r\necho ran> \"" + EnvPath(other_ran) + "\"\r\n"
                            : "printf ran > \"" + EnvPath(other_ran) + "\"\n");
  std::u16string other_line = IsWindowsBuild()
                                  ? u"cmd.exe /c \"" + Utf8ToWide(EnvPath(other)) + u"\""
                                  : u"/bin/sh " + Utf8ToWide(EnvPath(other));
  ASSERT_TRUE(RunCommandLineAndWait(other_line));
  ASSERT_TRUE(fs::exists(FsPath(other_ran)));
  fs::remove(FsPath(other_ran));
  ASSERT_TRUE(SetRegistryValue(u"HKEY_LOCAL_MACHINE", other_key, u"UninstallString", other_line));
  std::string key = "HKEY_LOCAL_MACHINE\\" + WideToUtf8Lenient(other_key);
  std::string escaped_key;
  for (char c : key) escaped_key += c == '\\' ? std::string("\\\\") : std::string(1, c);
  ServeUpdateAnswer("{\"addons\":" +
                    Catalogue({entry("Tools", "\"uninstallKey\":\"" + escaped_key + "\"")}) + "}");
  r = Run({u"modify", u"add:Tools"});
  EXPECT_EQ(r.exit_code, ExitCode(-14)) << r.output;
  EXPECT_NE(r.output.find(Line("Addon uninstall key is already used by another program: " + key)),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\ran.txt")));
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\addons\\Tools.json"))) << "no record names it";
  r = Run({u"modify", u"remove:Tools"});
  EXPECT_EQ(r.exit_code, ExitCode(-11)) << r.output;
  EXPECT_FALSE(fs::exists(FsPath(other_ran))) << "the other product's uninstaller ran";
  DeleteRegistryKey(u"HKEY_LOCAL_MACHINE", other_key);
}

// "install" with step "scan" looks the default add-ons up and installs nothing.
TEST_F(UpdateCommandTest, ScanOnlyChecksTheAddons) {
  std::string catalogue =
      Catalogue({AddonEntry("a", {{u"a.dll", "a"}}, "files",
                            "\"installPath\":\"\\\\addons\\\\a\\\\\",\"default\":true")});
  auto release = MakeSignedRelease({{u"KdraSvc.exe", "service"}}, "r");
  Install(u"KdraSvc.exe", "service");
  ServeUpdateAnswer(AnswerWith("release", release, catalogue));
  ASSERT_EQ(Run({u"install", u"K", u"/channel:s", u"/step:get"}).exit_code, 0u);
  EXPECT_TRUE(Cached(u"addons.json"));
  size_t asked = ReadRequestLog().size();
  RunResult r = Run({u"install", u"K", u"/channel:s", u"/step:scan"});
  EXPECT_EQ(r.output, Line("Downloading addon a"));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(ReadRequestLog().size(), asked) << "nothing fetched";
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\addons")));
}

// The platform probes choose each add-on's files: the agent's architecture from KdraCtrl.exe
// when there is no KdraAgent.exe, /agent_arch: over both, and without a Qt library the
// release's framework, but only when the third signature covers it.
TEST_F(UpdateCommandTest, ProbesChooseTheAddonsFiles) {
  fs::copy_file(FsPath(BinaryDir() + u"\\fixtures\\probe\\probe_x64.exe"),
                FsPath(install_ + u"\\KdraCtrl.exe"));
  std::string more = "\"installPath\":\"\\\\addons\\\\v\\\\\",\"matchArch\":\"agent\"";
  // One entry with three variants: built from three signed entries' members.
  std::string x64 = AddonEntry("v", {{u"x64.dll", "x64"}}, "files-x64");
  std::string x86 = AddonEntry("v", {{u"x86.dll", "x86"}}, "files-x86");
  std::string qt = AddonEntry("v", {{u"qt.dll", "qt"}}, "files-qt6.5.0_x86");
  auto members = [](const std::string& e) {
    size_t start = e.find(",\"files");
    return e.substr(start, e.size() - 1 - start);
  };
  std::string entry =
      "{\"id\":\"v\"" + members(x64) + members(x86) + members(qt) + "," + more + "}";
  ServeReleaseFiles({{u"KdraSvc.exe", "service 2"}}, "r");
  // The release's framework word, first with the first signature alone, then third-signed.
  auto first = MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r");
  first->framework = u"qt6.5.0_x86";
  auto third = std::make_shared<SRelease>(*first);
  third->version = u"1";
  SignSecond(third.get());
  third->signatureV3 = SignTextBase64(
      SecondSignedText(kReleaseKindLineV3, ReleaseSignedFieldsV3(*third), third->files).value());
  struct Case {
    std::shared_ptr<SRelease> release;
    std::vector<std::u16string> extra;
    const char16_t* installed;
  };
  const Case cases[] = {
      {first, {}, u"x64.dll"},  // an unsigned framework word chooses nothing: the probe decides
      {third, {}, u"qt.dll"},   // no Qt library: the release's signed framework
      {third, {u"/framework:none"}, u"x64.dll"},  // no such variant: the agent's, from KdraCtrl
      {third, {u"/framework:none", u"/agent_arch:x86"}, u"x86.dll"},  // the option wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.installed));
    ServeUpdateAnswer(AnswerWith("release", c.release, Catalogue({entry})));
    Install(u"KdraSvc.exe", "service 1");  // something for the product update to install
    fs::remove_all(FsPath(install_ + u"\\addons"));
    fs::create_directories(FsPath(install_ + u"\\addons"));
    std::vector<std::u16string> words = {u"install", u"K", u"/channel:s", u"add:v"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(words);
    EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\addons\\v\\" + c.installed))) << r.output;
  }
}

// A copy of the program beside a DLL planted under the name of a system DLL it uses that is not
// a KnownDLL, with Wine told to prefer native DLLs to its own: a whole run that uses all three
// (web requests, signatures, a file version read) never loads the planted one.
TEST_F(UpdateCommandTest, PlantedSystemDllsAreNotLoaded) {
  if (!IsWindowsBuild()) GTEST_SKIP() << "the Windows DLL search order";
  ASSERT_NE(GetEnv("WINEDLLOVERRIDES").find("winhttp,version,bcrypt=n,b"), std::string::npos)
      << "Wine must prefer native DLLs of these names (tests/wine_run.sh), or nothing is shown";
  // A file with a version resource where the Qt library's version is read (version.dll).
  fs::copy_file(FsPath(BinaryDir() + u"\\fixtures\\probe\\probe_x64.exe"),
                FsPath(install_ + u"\\Qt6Core.dll"));
  ServeReleaseFiles({{u"KdraSvc.exe", "service 2"}}, "r");
  std::string entry =
      AddonEntry("v", {{u"v.dll", "v"}}, "files", "\"installPath\":\"\\\\addons\\\\v\\\\\"");
  ServeUpdateAnswer(AnswerWith("release", MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r"),
                               Catalogue({entry})));
  std::u16string log = MakeScratchDir("planted_dll_log") + u"\\run.log";
  // One at a time: a planted DLL that runs ends the process, which would hide the others.
  for (const char16_t* dll : {u"winhttp.dll", u"version.dll", u"bcrypt.dll"}) {
    SCOPED_TRACE(WideToUtf8Lenient(dll));
    const std::u16string planted = program_dir_ + u"\\" + dll;
    fs::copy_file(FsPath(BinaryDir() + u"\\fixtures\\planted_dll\\" + dll), FsPath(planted));
    Install(u"KdraSvc.exe", "service 1");
    fs::remove_all(FsPath(install_ + u"\\addons"));
    fs::remove(FsPath(log));
    RunResult r = Run({u"install", u"K", u"/channel:s", u"add:v", u"/log:" + CommandLinePath(log)});
    EXPECT_FALSE(fs::exists(FsPath(planted + u".loaded"))) << "loaded from the program's folder";
    EXPECT_NE(r.exit_code, 86u);
    // The run did use all three, from the system folder.
    EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), "service 2") << r.output;
    EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\v\\v.dll"), "v") << r.output;
    EXPECT_NE(ReadWholeFile(log).find(", framework qt"), std::string::npos) << ReadWholeFile(log);
    fs::remove(FsPath(planted));
    fs::remove(FsPath(planted + u".loaded"));
  }
}

// The catalogue's own failures: no list, or a bad signature, end "modify"; "install" reports
// them and goes on without add-ons.
TEST_F(UpdateCommandTest, CatalogueFailures) {
  std::string good =
      AddonEntry("a", {{u"a.dll", "a"}}, "files", "\"installPath\":\"\\\\addons\\\\a\\\\\"");
  std::string bad = good;
  bad.replace(bad.find("-sig\":\"") + 7, 4, "AAAA");
  struct Case {
    const char* what;
    std::string catalogue;
    std::string message;
    int32_t modify_code;
  };
  const Case cases[] = {
      {"no list", "{\"items\":[]}", "No addons found!", -3},
      {"bad signature", Catalogue({bad}), "INVALID addons.json SIGNATURE !!!", -6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServeUpdateAnswer("{\"addons\":" + c.catalogue + "}");
    RunResult r = Run({u"modify", u"add:a", u"/restart"});
    EXPECT_EQ(r.exit_code, ExitCode(c.modify_code));
    EXPECT_NE(r.output.find(Line(c.message)), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("start KdraSvc"), std::string::npos) << "ended before the restart";
    EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\addons\\a")));
  }
}

// Under LocalSystem the default download folder is the private folder itself; made equal
// here through /temp:, the update still secures real second copies and installs.
TEST_F(UpdateCommandTest, DownloadFolderThatIsThePrivateFolder) {
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease(kRelease, "r");
  ServeReleaseFiles(kRelease, "r");
  ServeUpdateAnswer(AnswerWith("release", release));
  download_ = private_folder_;
  // The log tells which call failed, should this ever fail on a loaded machine.
  std::u16string log = MakeScratchDir("private_download_log") + u"\\run.log";
  RunResult r = Run({u"update", u"K", u"/channel:s", u"/log:" + CommandLinePath(log)});
  EXPECT_EQ(r.exit_code, 4u) << r.output << ReadWholeFile(log);
  EXPECT_EQ(r.output.find("possible tampering"), std::string::npos) << r.output;
  EXPECT_EQ(Installation(), AsMap(kRelease));
}

// An "addons" that is a link hides the state record and the stored root, and neither could be
// written through it, so no run could ever clear it: every release is refused, one named by
// /version: too, with a line that names the link and says to remove it, and nothing is written
// through the link. Once the link is gone the release installs and is recorded.
TEST_F(UpdateCommandTest, LinkAtTheAddonsFolderIsNamedAndRefused) {
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease(kRelease, "r");
  release->version = u"2";
  SignSecond(release.get());
  ServeReleaseFiles(kRelease, "r");
  const std::u16string addons = install_ + u"\\addons";
  const std::u16string elsewhere = MakeScratchDir(PerTestName("addons_elsewhere"));
  ASSERT_TRUE(MakeFolderLink(addons, elsewhere));
  const std::string end = Line(
      "\\addons REFUSED: the updater keeps its records (~release.json, ~root.json) only in a "
      "real folder; remove the link (as administrator) and run again");
  struct Case {
    const char* member;
    std::vector<std::u16string> words;
  };
  const Case cases[] = {
      {"release", {u"update", u"K", u"/channel:s"}},
      {"update", {u"update", u"K", u"/version:2", u"/update:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    ServeUpdateAnswer(AnswerWith(c.member, release));
    RunResult r = Run(c.words);
    EXPECT_EQ(r.exit_code, ExitCode(-6)) << r.output;
    EXPECT_EQ(r.output.rfind("LINK AT ", 0), 0u) << r.output;
    EXPECT_TRUE(r.output.size() > end.size() &&
                r.output.compare(r.output.size() - end.size(), end.size(), end) == 0)
        << r.output;
    EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), "service 1");
    EXPECT_TRUE(fs::is_empty(FsPath(elsewhere))) << "written through the link";
  }
  ASSERT_TRUE(RemoveFolderLink(addons));
  ServeUpdateAnswer(AnswerWith("release", release));
  RunResult r = Run({u"update", u"K", u"/channel:s"});
  EXPECT_EQ(r.exit_code, 4u) << r.output;
  EXPECT_EQ(Installation(), AsMap(kRelease));
  EXPECT_EQ(ReadWholeFile(addons + u"\\" + kReleaseStateName),
            "{\"secondSignature\":true,\"update\":0,\"version\":\"2\"}");
}

// A private folder that others may write, holding files of theirs: the update moves it aside
// as it is, secures its files in a new one and installs; the foreign folder's content is still
// there under the name it was moved to.
TEST_F(UpdateCommandTest, ForeignPrivateFolderIsMovedAsideAndKept) {
  fs::create_directories(FsPath(private_folder_ + u"\\sub"));
  WriteWholeFile(private_folder_ + u"\\KdraSvc.exe", "planted");
  WriteWholeFile(private_folder_ + u"\\sub\\other.bin", "other");
  ASSERT_TRUE(OpenFolderToEveryone(private_folder_));
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease(kRelease, "r");
  ServeReleaseFiles(kRelease, "r");
  ServeUpdateAnswer(AnswerWith("release", release));
  RunResult r = Run({u"update", u"K", u"/channel:s"});
  EXPECT_EQ(r.exit_code, 4u) << r.output;
  EXPECT_EQ(Installation(), AsMap(kRelease));
  std::vector<std::u16string> aside = ForeignCopiesOf(private_folder_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadWholeFile(aside[0] + u"\\KdraSvc.exe"), "planted");
  EXPECT_EQ(ReadWholeFile(aside[0] + u"\\sub\\other.bin"), "other");
}

// A failed product download does not stop the add-on steps: "install" still adds its default
// add-on (and skips the removal after the failure), but the -4 stands whatever they give, and
// the cached documents stay for the next run.
TEST_F(UpdateCommandTest, FailedProductDownloadStillInstallsTheAddons) {
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r");
  release->files[u"KdraSvc.exe"]->url = u"https://" + DeadHost() + u"/KdraSvc.exe";
  std::string catalogue =
      Catalogue({AddonEntry("a", {{u"a.dll", "a"}}, "files",
                            "\"installPath\":\"\\\\addons\\\\a\\\\\",\"default\":true")});
  ServeUpdateAnswer(AnswerWith("release", release, catalogue));
  Install(u"addons\\b.json", R"({"id":"b","installPath":"\\b\\","files":[]})");
  for (const char16_t* remove : {u"", u"remove:b"}) {
    SCOPED_TRACE(WideToUtf8Lenient(remove));
    std::vector<std::u16string> words = {u"install", u"K", u"/channel:s"};
    if (*remove) words.push_back(remove);
    RunResult r = Run(words);
    EXPECT_NE(r.output.find(Line("\tDownloading: KdraSvc.exe ... FAILED")), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(Line(*remove ? "Updating addon a" : "Installing addon a")),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Removing addon"), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, ExitCode(-4)) << "the product's failure stands";
    EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\a\\a.dll"), "a");
    EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\addons\\b.json")));
    EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), "service 1");
  }
}

// "modify" with add-ons to add but no catalogue from the server: nothing was added, and the
// command says so instead of ending with 0.
TEST_F(UpdateCommandTest, AddWithoutACatalogueIsNoSuccess) {
  ServeUpdateAnswer("{\"release\":{}}");
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "an answer without one" : "no server");
    if (!reachable) MakeUpdateHostUnreachable();
    RunResult r = Run({u"modify", u"add:a"});
    EXPECT_EQ(r.exit_code, ExitCode(-3));
    EXPECT_EQ(r.output, Line("No addons found!"));
  }
}

// The second signature against an installation at version 2 whose state record says so: older
// releases, expired ones, changed covered values and answers without the second signature are
// refused and change nothing; a newer one, or the older one asked for by name, is installed and
// recorded.
TEST_F(UpdateCommandTest, SecondSignatureAgainstTheInstalledRelease) {
  const std::vector<ReleaseFile> v1 = {{u"KdraSvc.exe", "service 1"}};
  const std::vector<ReleaseFile> v3 = {{u"KdraSvc.exe", "service 3"}};
  auto second = [](std::vector<ReleaseFile> files, const char16_t* version, int32_t update,
                   const char16_t* expires) {
    auto release = MakeSignedRelease(files, "r");
    release->version = version;
    release->update = update;
    release->expires = expires;
    SignSecond(release.get());
    return release;
  };
  auto changed = second(v3, u"3", 0, u"");
  changed->version = u"9.9";
  const std::string invalid = Line("INVALID Update SIGNATURE in update.json!!!");
  const std::string state_v2 = "{\"secondSignature\":true,\"update\":0,\"version\":\"2\"}";
  struct Case {
    const char* what;
    std::shared_ptr<SRelease> release;
    std::vector<std::u16string> words;  // after "update K"
    std::string state;                  // the record before the run, "" for none
    const char16_t* state_name;
    int32_t code;
    std::string output_start;  // what the output begins with
    std::string installed;     // KdraSvc.exe afterwards
    std::string state_after;   // "" for the record as it was
  };
  const Case cases[] = {
      {"v1 with both signatures",
       second(v1, u"1", 0, u""),
       {u"/channel:s"},
       state_v2,
       kReleaseStateName,
       -6,
       Line("OLDER update.json REFUSED: release 1 update 0 is older than the installed 2 update "
            "0 (/version:1 /update:0 asks for it)"),
       "service 2",
       ""},
      {"v1 asked for with /version:",
       second(v1, u"1", 0, u""),
       {u"/version:1", u"/update:0"},
       state_v2,
       kReleaseStateName,
       1,
       Line("Downloading"),
       "service 1",
       "{\"secondSignature\":true,\"update\":0,\"version\":\"1\"}"},
      {"/update: names another update",
       second(v1, u"1", 0, u""),
       {u"/version:1", u"/update:5"},
       state_v2,
       kReleaseStateName,
       -6,
       "OLDER update.json REFUSED: release 1 update 0 is older",
       "service 2",
       ""},
      {"an expired v3",
       second(v3, u"3", 0, u"2001-02-03T04:05:06Z"),
       {u"/channel:s"},
       state_v2,
       kReleaseStateName,
       -6,
       Line("EXPIRED update.json: the release expired at 2001-02-03T04:05:06Z!!!"),
       "service 2",
       ""},
      {"v3",
       second(v3, u"3", 0, u"2999-01-01T00:00:00Z"),
       {u"/channel:s"},
       state_v2,
       kReleaseStateName,
       1,
       Line("Downloading"),
       "service 3",
       "{\"secondSignature\":true,\"update\":0,\"version\":\"3\"}"},
      {"v3 with its version changed",
       changed,
       {u"/channel:s"},
       state_v2,
       kReleaseStateName,
       -6,
       invalid,
       "service 2",
       ""},
      {"no second signature after one",
       MakeSignedRelease(v3, "r"),
       {u"/channel:s"},
       state_v2,
       kReleaseStateName,
       -6,
       invalid,
       "service 2",
       ""},
      {"the record's name in other letter case",
       MakeSignedRelease(v3, "r"),
       {u"/channel:s"},
       state_v2,
       u"~Release.JSON",
       -6,
       invalid,
       "service 2",
       ""},
      {"a damaged record asks for the second signature",
       MakeSignedRelease(v3, "r"),
       {u"/channel:s"},
       "{\"version\":",
       kReleaseStateName,
       -6,
       invalid,
       "service 2",
       ""},
      {"no second signature on a fresh installation",
       MakeSignedRelease(v3, "r"),
       {u"/channel:s"},
       "",
       kReleaseStateName,
       1,
       Line("Downloading"),
       "service 3",
       "{\"secondSignature\":false,\"update\":0,\"version\":\"\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(FsPath(install_));
    Install(u"KdraSvc.exe", "service 2");
    fs::create_directories(FsPath(install_ + u"\\addons"));
    const std::u16string state_path = install_ + u"\\addons\\" + c.state_name;
    if (!c.state.empty()) WriteWholeFile(state_path, c.state);
    ServeReleaseFiles(c.release->files.begin()->second->hash == HashTextOf("service 1") ? v1 : v3,
                      "r");
    bool by_version = c.words[0].rfind(u"/version:", 0) == 0;
    ServeUpdateAnswer(AnswerWith(by_version ? "update" : "release", c.release));
    std::vector<std::u16string> words = {u"update", u"K"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = Run(words);
    EXPECT_EQ(r.exit_code, ExitCode(c.code)) << r.output;
    EXPECT_EQ(r.output.rfind(c.output_start, 0), 0u) << r.output;
    EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), c.installed);
    std::string after = c.state_after.empty() ? c.state : c.state_after;
    std::u16string after_path =
        c.state.empty() ? install_ + u"\\addons\\" + kReleaseStateName : state_path;
    EXPECT_EQ(ReadWholeFile(after_path), after);
  }
}

// A cached release is checked again at each later step: one that has expired by then (here:
// written so) is refused by /step:apply.
TEST_F(UpdateCommandTest, SecondSignatureOfTheCachedRelease) {
  auto release = MakeSignedRelease(kRelease, "r");
  release->version = u"3";
  release->expires = u"2001-02-03T04:05:06Z";
  SignSecond(release.get());
  fs::create_directories(FsPath(download_));
  WriteWholeFile(download_ + u"\\update.json", ReleaseToJson(release));
  RunResult r = Run({u"update", u"K", u"/channel:s", u"/step:apply"});
  EXPECT_EQ(r.exit_code, ExitCode(-6));
  EXPECT_EQ(r.output, Line("EXPIRED update.json: the release expired at 2001-02-03T04:05:06Z!!!"));
  EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\KdraSvc.exe")));
}

// An add-on entry for the test platform (no architecture words) with its second signature over
// the values it holds, then with edits applied as a hostile server would make them.
std::string SecondSignedEntry(const std::string& entry,
                              const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  JsonValuePtr root = JsonParse(entry.c_str());
  std::shared_ptr<SAddon> addon = AddonFromJson(AsObject(*root), u"", u"", u"");
  std::u16string signature = SignTextBase64(
      SecondSignedText(kAddonKindLine, AddonSignedFields(*addon), addon->files).value());
  std::string text = entry.substr(0, entry.size() - 1) + ",\"files-sig-v2\":\"" +
                     WideToUtf8Lenient(signature) + "\"}";
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Add-on variants under the second signature: a variant whose installer, installPath,
// uninstallKey or default differs from its signed value is refused, as is a release's list
// with the release's second signature, an expired variant and, once the installed release was
// second-signed, a variant without it; the signed variant is installed.
TEST_F(UpdateCommandTest, SecondSignatureOfAddonVariants) {
  const std::string path = "\"installPath\":\"\\\\addons\\\\a\\\\\"";
  const std::string base = AddonEntry("a", {{u"a.dll", "a"}, {u"b.cmd", "b"}}, "files", path);
  const std::string script = AddonEntry(
      "a", {{u"a.dll", "a"}, {u"b.cmd", "b"}}, "files",
      "\"installer\":\"\\\\a.dll\",\"uninstallKey\":\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\A\"");
  // The release's list of the same files, with the release's second signature.
  auto release = MakeSignedRelease({{u"a.dll", "a"}, {u"b.cmd", "b"}}, "a/a");
  release->version = u"3";
  SignSecond(release.get());
  std::string as_release = base.substr(0, base.size() - 1) + ",\"files-sig-v2\":\"" +
                           WideToUtf8Lenient(release->signatureV2) + "\"}";
  const std::string expired_base =
      base.substr(0, base.size() - 1) + ",\"expires\":\"2001-02-03T04:05:06Z\"}";
  const std::string invalid = Line("INVALID addons.json SIGNATURE !!!");
  struct Case {
    const char* what;
    std::string entry;
    bool second_state;  // the installed release carried the second signature
    int32_t code;
    std::string message;  // "" for none
  };
  const Case cases[] = {
      {"installPath changed", SecondSignedEntry(base, {{"addons\\\\a", "addons\\\\x"}}), false, -6,
       invalid},
      {"default changed", SecondSignedEntry(base, {{"\"id\"", "\"default\":true,\"id\""}}), false,
       -6, invalid},
      {"installer changed", SecondSignedEntry(script, {{"\\\\a.dll\"", "\\\\b.cmd\""}}), false, -6,
       invalid},
      {"uninstallKey changed", SecondSignedEntry(script, {{"SOFTWARE\\\\A", "SOFTWARE\\\\B"}}),
       false, -6, invalid},
      {"a release's list", as_release, false, -6, invalid},
      {"expired", SecondSignedEntry(expired_base), false, -6,
       Line("EXPIRED addons.json: the add-on a expired at 2001-02-03T04:05:06Z!!!")},
      {"no second signature after a second-signed release", base, true, -6, invalid},
      {"signed", SecondSignedEntry(base), true, 2, ""},
      {"no second signature, never seen one", base, false, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(FsPath(install_));
    fs::create_directories(FsPath(install_ + u"\\addons"));
    if (c.second_state)
      WriteWholeFile(install_ + u"\\addons\\~release.json",
                     "{\"secondSignature\":true,\"update\":0,\"version\":\"2\"}");
    ServeUpdateAnswer("{\"addons\":" + Catalogue({c.entry}) + "}");
    RunResult r = Run({u"modify", u"add:a"});
    EXPECT_EQ(r.exit_code, ExitCode(c.code)) << r.output;
    if (c.message.empty()) {
      EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\a\\a.dll"), "a") << r.output;
    } else {
      EXPECT_EQ(r.output, c.message);
      EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\addons\\a")));
    }
  }
}

// A release of one file signed now by the key file (1: the development key, 2 and 3: the
// rotation keys), with its second signature, and its third when channels is not empty.
std::shared_ptr<SRelease> TrustRelease(int key, const std::string& content,
                                       const std::u16string& version,
                                       std::vector<std::u16string> channels = {}) {
  const std::u16string key_file = key == 1 ? DevelopmentKeyPath() : RotationKeyPath(key);
  auto sign = [&](const std::string& text) {
    std::string raw = SignWithKeyFile(key_file, text);
    EXPECT_EQ(raw.size(), 64u);
    return Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  };
  auto release = MakeSignedRelease({{u"KdraSvc.exe", content}}, "t");
  release->version = version;
  release->signature = sign(SignedFileListText(release->files).value());
  release->signatureV2 = sign(
      SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
  if (!channels.empty()) {
    release->agent_arch = u"x64";
    release->channels = std::move(channels);
    release->software = {u"K"};
    release->arch = {u"x64"};
    release->signatureV3 =
        sign(SecondSignedText(kReleaseKindLineV3, ReleaseSignedFieldsV3(*release), release->files)
                 .value());
  }
  return release;
}

// A root document signed now by the given key files (1, 2, 3), as JSON text.
std::string SignedRoot(int64_t version, std::vector<int> keys, std::vector<int> signing,
                       std::vector<int> signers) {
  auto blob = [](int n) {
    return n == 1   ? EccPublicBlobFromHex(kDevelopmentPublicKeyHex)
           : n == 2 ? EccPublicBlobFromHex(kRotationPublicKeyHex2)
                    : EccPublicBlobFromHex(kRotationPublicKeyHex3);
  };
  RootDocument root;
  root.version = version;
  root.threshold = 1;
  for (int n : keys) root.keys.push_back(blob(n));
  for (int n : signing) root.signing.push_back(blob(n));
  for (int n : signers) {
    std::string raw = SignWithKeyFile(n == 1 ? DevelopmentKeyPath() : RotationKeyPath(n),
                                      RootCanonicalText(root));
    root.signatures.emplace_back(
        blob(n), Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  }
  return RootToJson(root);
}

// The rules of the trust core through the built program: each step runs on the installation
// the previous steps left, with the answer it serves, and ends with what is installed and
// recorded.
TEST_F(UpdateCommandTest, TrustRulesEndToEnd) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  const std::u16string record = install_ + u"\\addons\\" + kReleaseStateName;
  const std::u16string root_file = install_ + u"\\addons\\" + kRootName;
  // A first-signature-only release with hostile values: the signature covers paths and hashes.
  auto poisoned = MakeSignedRelease({{u"KdraSvc.exe", "poison"}}, "t");
  poisoned->version = u"999999";
  poisoned->update = 2147483647;
  const std::string root2 = SignedRoot(2, {1, 2}, {2}, {1, 2});
  struct Step {
    const char* what;
    std::string record_before;  // "" keeps what the previous step left; "-" deletes it
    std::shared_ptr<SRelease> release;
    std::string roots;                  // the answer's "roots" text, "" for none
    std::vector<std::u16string> words;  // after "update": the software, then the options
    int32_t code;
    std::string output_start;
    std::string installed;     // KdraSvc.exe afterwards
    std::string record_after;  // "" for not checked
  };
  const std::string genuine_record = "{\"secondSignature\":true,\"update\":0,\"version\":\"2.0\"}";
  const Step steps[] = {
      {"an unsigned floor installs but sets none",
       "-",
       poisoned,
       "",
       {u"K", u"/channel:stable"},
       1,
       Line("Downloading"),
       "poison",
       "{\"secondSignature\":false,\"update\":0,\"version\":\"\"}"},
      {"the genuine release after it",
       "",
       TrustRelease(1, "genuine 2.0", u"2.0"),
       "",
       {u"K", u"/channel:stable"},
       1,
       Line("Downloading"),
       "genuine 2.0",
       genuine_record},
      {"a floor an older program took from unsigned values",
       "{\"secondSignature\":false,\"update\":2147483647,\"version\":\"999999\"}",
       TrustRelease(1, "genuine 2.0.1", u"2.0.1"),
       "",
       {u"K", u"/channel:stable"},
       1,
       Line("Downloading"),
       "genuine 2.0.1",
       "{\"secondSignature\":true,\"update\":0,\"version\":\"2.0.1\"}"},
      {"a damaged record refuses an older release",
       "{\"secondSignature\":true,\"upd",
       TrustRelease(1, "genuine 1.5", u"1.5"),
       "",
       {u"K", u"/channel:stable"},
       -6,
       "DAMAGED ",
       "genuine 2.0.1",
       ""},
      {"... unless /version: names it",
       "",
       TrustRelease(1, "genuine 1.5", u"1.5"),
       "",
       {u"K", u"/version:1.5", u"/update:0"},
       1,
       Line("Downloading"),
       "genuine 1.5",
       "{\"secondSignature\":true,\"update\":0,\"version\":\"1.5\"}"},
      {"a third-signed release for another channel",
       "",
       TrustRelease(1, "beta 3", u"3", {u"beta"}),
       "",
       {u"K", u"/channel:stable"},
       -6,
       Line("MISMATCHED update.json REFUSED: release 3 is not signed for the channel stable!!!"),
       "genuine 1.5",
       ""},
      {"a third-signed release for another software",
       "",
       TrustRelease(1, "beta 3", u"3", {u"beta"}),
       "",
       {u"L", u"/channel:beta"},
       -6,
       "MISMATCHED update.json REFUSED: release 3 is not signed for the software",
       "genuine 1.5",
       ""},
      {"a third-signed release for this channel",
       "",
       TrustRelease(1, "stable 3", u"3", {u"stable"}),
       "",
       {u"K", u"/channel:stable"},
       1,
       Line("Downloading"),
       "stable 3",
       "{\"secondSignature\":true,\"thirdSignature\":true,\"update\":0,\"version\":\"3\"}"},
      {"only the second signature once third-signed",
       "",
       TrustRelease(1, "genuine 4", u"4"),
       "",
       {u"K", u"/channel:stable"},
       -6,
       Line("INVALID Update SIGNATURE in update.json!!!"),
       "stable 3",
       ""},
      {"a new signing key without the chain",
       "-",
       TrustRelease(2, "key 2", u"5"),
       "",
       {u"K", u"/channel:stable"},
       -6,
       Line("INVALID Update SIGNATURE in update.json!!!"),
       "stable 3",
       ""},
      {"a chain whose step lacks the old root's signature",
       "",
       TrustRelease(2, "key 2", u"5"),
       "[" + SignedRoot(2, {1, 2}, {2}, {2}) + "]",
       {u"K", u"/channel:stable"},
       -6,
       "INVALID root of trust in the server's answer: root version 2 lacks the signatures of the "
       "previous root",
       "stable 3",
       ""},
      {"a chain that skips a version",
       "",
       TrustRelease(2, "key 2", u"5"),
       "[" + SignedRoot(3, {1, 2}, {2}, {1, 2}) + "]",
       {u"K", u"/channel:stable"},
       -6,
       "INVALID root of trust in the server's answer: root version 3 does not follow version 1",
       "stable 3",
       ""},
      {"a chain that goes down",
       "",
       TrustRelease(2, "key 2", u"5"),
       "[" + root2 + "," + SignedRoot(1, {2}, {2}, {2}) + "]",
       {u"K", u"/channel:stable"},
       -6,
       "INVALID root of trust in the server's answer: root version 1 does not follow version 2",
       "stable 3",
       ""},
      {"the new signing key with the chain",
       "",
       TrustRelease(2, "key 2", u"5"),
       "[" + root2 + "]",
       {u"K", u"/channel:stable"},
       1,
       Line("Downloading"),
       "key 2",
       ""},
      {"the dropped key",
       "",
       TrustRelease(1, "key 1", u"6"),
       "",
       {u"K", u"/channel:stable"},
       -6,
       Line("INVALID Update SIGNATURE in update.json!!!"),
       "key 2",
       ""},
      {"the dropped key with the chain again",
       "",
       TrustRelease(1, "key 1", u"6"),
       "[" + root2 + "]",
       {u"K", u"/channel:stable"},
       -6,
       Line("INVALID Update SIGNATURE in update.json!!!"),
       "key 2",
       ""},
  };
  fs::create_directories(FsPath(install_ + u"\\addons"));
  const std::u16string log = MakeScratchDir(PerTestName("trust_rules_log")) + u"\\run.log";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.record_before == "-") {
      fs::remove(FsPath(record));
    } else if (!step.record_before.empty()) {
      WriteWholeFile(record, step.record_before);
    }
    bool root_before = fs::exists(FsPath(root_file));
    std::string content;
    for (const char* c : {"poison", "genuine 2.0", "genuine 2.0.1", "genuine 1.5", "beta 3",
                          "stable 3", "genuine 4", "key 2", "key 1"})
      if (HashTextOf(c) == step.release->files.begin()->second->hash) content = c;
    ServeReleaseFiles({{u"KdraSvc.exe", content}}, "t");
    std::string answer =
        AnswerWith(step.words[1].rfind(u"/version:", 0) == 0 ? "update" : "release", step.release);
    if (!step.roots.empty())
      answer = answer.substr(0, answer.size() - 1) + ",\"roots\":" + step.roots + "}";
    ServeUpdateAnswer(answer);
    std::vector<std::u16string> words = {u"update"};
    words.insert(words.end(), step.words.begin(), step.words.end());
    words.push_back(u"/arch:x64");
    // The log tells what the run saw, should a step ever end otherwise on a loaded machine.
    fs::remove(FsPath(log));
    words.push_back(u"/log:" + CommandLinePath(log));
    RunResult r = Run(words);
    EXPECT_EQ(r.exit_code, ExitCode(step.code)) << r.output << ReadWholeFile(log);
    EXPECT_EQ(r.output.rfind(step.output_start, 0), 0u) << r.output;
    EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), step.installed);
    if (!step.record_after.empty()) {
      EXPECT_EQ(ReadWholeFile(record), step.record_after);
    }
    if (step.code < 0 && !root_before) {
      EXPECT_FALSE(fs::exists(FsPath(root_file)));
    }
  }
  // The newest root is kept, and checks the next run without the chain.
  JsonValuePtr stored = JsonParse(ReadWholeFile(root_file).c_str());
  ASSERT_TRUE(stored);
  EXPECT_EQ(JsonGetInt(AsObject(*stored), u"version", 0), 2);
}

// Bytes that do not compress on their own, and a rebuilt copy with a few bytes changed.
std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

std::string Rebuilt(std::string old) {
  for (size_t i = 700; i < old.size(); i += 30000) old[i] ^= 0x33;
  return old;
}

// An old installation updated by a release with patches: under the third signature the
// changed file with a patch for its installed copy comes as that patch, the others whole; under
// the second signature alone no patch is fetched. Either way the installation ends equal to the
// release, with the same lines.
TEST_F(UpdateCommandTest, PatchesOnlyUnderTheThirdSignature) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  const std::string svc1 = Noise(150000, 1), dll1 = Noise(90000, 2);
  const std::vector<ReleaseFile> files = {
      {u"KdraSvc.exe", Rebuilt(svc1)},
      {u"32\\KdraDll.dll", Rebuilt(dll1)},
      {u"Templates.ini", "templates 2"},
  };
  ServeReleaseFiles(files, "p");
  const std::map<std::string, std::string> patches = {
      {"p/KdraSvc.exe.patch", ZstdPatch(svc1, files[0].content)},
      {"p/32/KdraDll.dll.patch", ZstdPatch("other", files[1].content)}};
  for (const auto& [name, patch] : patches) ServeFile(name, patch);
  for (bool third : {false, true}) {
    SCOPED_TRACE(third ? "third signature" : "second signature only");
    fs::remove_all(FsPath(install_));
    fs::remove_all(FsPath(download_));  // the first round's files would be found in place
    Install(u"KdraSvc.exe", svc1);
    Install(u"32\\KdraDll.dll", dll1);
    auto release = MakeSignedRelease(files, "p");
    release->version = u"7";
    auto add_patch = [&](const std::u16string& path, const std::string& from,
                         const std::string& served) {
      auto file = std::make_shared<SFile>(*release->files[path]);
      const std::string& patch = patches.at(served);
      file->size = static_cast<int64_t>(AsMap(files)[path].size());
      file->patches.push_back({HashTextOf(from),
                               FilesUrlOf(Server::kPython) + u"/" + Utf8ToWide(served),
                               static_cast<int64_t>(patch.size()), HashTextOf(patch)});
      release->files[path] = file;
    };
    add_patch(u"KdraSvc.exe", svc1, "p/KdraSvc.exe.patch");
    add_patch(u"32\\KdraDll.dll", "other", "p/32/KdraDll.dll.patch");
    release->signatureV2 = SignTextBase64(
        SecondSignedText(kReleaseKindLine, ReleaseSignedFields(*release), release->files).value());
    if (third) {
      release->channels = {u"stable"};
      release->signatureV3 = SignTextBase64(ReleaseThirdSignedText(*release).value());
    }
    ServeUpdateAnswer(AnswerWith("release", release));
    const size_t before = ReadRequestLog().size();
    RunResult r = Run({u"update", u"K", u"/channel:stable"});
    EXPECT_EQ(r.exit_code, 3u);
    EXPECT_EQ(r.output, Line("Downloading") + Line("\tDownloading: 32\\KdraDll.dll ... done") +
                            Line("\tDownloading: KdraSvc.exe ... done") +
                            Line("\tDownloading: Templates.ini ... done") +
                            Line("Applying updates") +
                            Line("\tInstalling: 32\\KdraDll.dll ... done") +
                            Line("\tInstalling: KdraSvc.exe ... done") +
                            Line("\tInstalling: Templates.ini ... done"));
    EXPECT_TRUE(Installation() == AsMap(files));
    std::vector<LoggedRequest> log = ReadRequestLog(before + 4);
    std::vector<std::string> fetched;
    for (size_t i = before; i < log.size(); ++i)
      if (log[i].target.rfind("/update.php", 0) != 0) fetched.push_back(log[i].target);
    std::sort(fetched.begin(), fetched.end());
    const std::vector<std::string> expected = {
        "/p/32/KdraDll.dll", third ? "/p/KdraSvc.exe.patch" : "/p/KdraSvc.exe", "/p/Templates.ini"};
    EXPECT_EQ(fetched, expected);
  }
}

// A run killed while a patch arrives leaves every installed file old; the next run continues
// the patch where it stopped and ends with the release.
TEST_F(UpdateCommandTest, RunKilledDuringAPatchIsFinishedByTheNext) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  const std::string old_svc = Noise(60000, 3);
  // New bytes in the middle, so that the patch is long enough to arrive slowly.
  const std::string new_svc = old_svc.substr(0, 30000) + Noise(30000, 4) + old_svc.substr(30000);
  const std::string patch = ZstdPatch(old_svc, new_svc);
  ASSERT_GT(patch.size(), 20000u);
  const std::vector<ReleaseFile> files = {{u"KdraSvc.exe", new_svc}, {u"a.dll", "a 2"}};
  ServeReleaseFiles(files, "k");
  ServeFile("k/KdraSvc.exe.patch", patch);
  for (Server server : kServers) {
    SCOPED_TRACE(ServerName(server));
    ServeUpdateHostFrom(server);
    fs::remove_all(FsPath(install_));
    fs::remove_all(FsPath(download_));
    Install(u"KdraSvc.exe", old_svc);
    Install(u"a.dll", "a 1");
    auto release = MakeSignedRelease(files, "k");
    release->version = u"8";
    auto svc = std::make_shared<SFile>(*release->files[u"KdraSvc.exe"]);
    svc->size = static_cast<int64_t>(new_svc.size());
    svc->patches.push_back({HashTextOf(old_svc),
                            u"https://" + FilesHost() + u"/slow/k/KdraSvc.exe.patch",
                            static_cast<int64_t>(patch.size()), HashTextOf(patch)});
    release->files[u"KdraSvc.exe"] = svc;
    release->channels = {u"s"};
    release->signatureV3 = SignTextBase64(ReleaseThirdSignedText(*release).value());
    ServeUpdateAnswer(AnswerWith("release", release));
    bool killed = RunKilledWhen({u"update", u"K", u"/channel:s"},
                                [&] { return PartArrived(HashTextOf(patch), 8192); });
    EXPECT_TRUE(killed) << "the patch takes seconds to arrive";
    EXPECT_TRUE(Installation() == (std::map<std::u16string, std::string>{{u"KdraSvc.exe", old_svc},
                                                                         {u"a.dll", "a 1"}}));

    std::vector<LoggedRequest> requests;
    ASSERT_NO_FATAL_FAILURE(
        ExpectTheNextRunContinues(files, "/slow/k/KdraSvc.exe.patch", server, &requests));
    EXPECT_TRUE(RequestsFor("/k/KdraSvc.exe", server).empty()) << "never fetched whole";
  }
}

// A release of files that retires the paths of remove, under a third signature over them.
std::shared_ptr<SRelease> ReleaseRemoving(const std::vector<ReleaseFile>& files,
                                          const std::string& folder,
                                          std::vector<std::u16string> remove) {
  auto release = MakeSignedRelease(files, folder);
  release->version = u"9";
  release->channels = {u"s"};
  release->remove = std::move(remove);
  release->signatureV3 = SignTextBase64(ReleaseThirdSignedText(*release).value());
  return release;
}

// An old installation updated by a release with a removal list: exactly the listed files are
// deleted (a listed folder and a listed path that is not there are left), every other file
// stays; a list the signature does not cover, or one naming a path that must stay, is refused
// and changes nothing; an apply that fails leaves the listed files where they were.
TEST_F(UpdateCommandTest, RemovalListDeletesExactlyTheListedFiles) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  ServeReleaseFiles(kRelease, "rm");
  const std::map<std::u16string, std::string> old_installation = {
      {u"KdraSvc.exe", "service 1"}, {u"KdraOld.dll", "old"},
      {u"32\\KdraHook.dll", "hook"}, {u"mine.txt", "the user's"},
      {u"Plugins\\p.dll", "plugin"}, {u"32\\KdraHook.dll.bak", "backup"},
  };
  const std::vector<std::u16string> listed = {u"KdraOld.dll", u"32\\kdrahook.dll", u"Plugins",
                                              u"absent.dll"};
  auto fresh_installation = [&] {
    fs::remove_all(FsPath(install_));
    fs::remove_all(FsPath(download_));
    fs::create_directories(FsPath(install_));
    for (const auto& [path, content] : old_installation) Install(path, content);
  };
  // Letter case is ignored where the platform's names ignore it.
  const bool case_blind = IsWindowsBuild();
  {
    SCOPED_TRACE("signed list");
    fresh_installation();
    ServeUpdateAnswer(AnswerWith("release", ReleaseRemoving(kRelease, "rm", listed)));
    RunResult r = Run({u"update", u"K", u"/channel:s"});
    auto expected = AsMap(kRelease);
    expected[u"mine.txt"] = "the user's";
    expected[u"Plugins\\p.dll"] = "plugin";
    expected[u"32\\KdraHook.dll.bak"] = "backup";
    if (!case_blind) expected[u"32\\KdraHook.dll"] = "hook";
    EXPECT_EQ(r.exit_code, case_blind ? 6u : 5u) << r.output;
    EXPECT_NE(r.output.find(Line("\tRemoving: KdraOld.dll ... done")), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Removing: Plugins"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Removing: absent.dll"), std::string::npos) << r.output;
    EXPECT_TRUE(Installation() == expected) << r.output;
    EXPECT_FALSE(Cached(u"update.json"));
  }
  struct Refused {
    const char* what;
    std::vector<std::u16string> signed_list, served_list;
  };
  const Refused refused[] = {
      {"a path added after signing", {u"KdraOld.dll"}, {u"KdraOld.dll", u"mine.txt"}},
      {"a path leaving the installation", {u"..\\outside.txt"}, {u"..\\outside.txt"}},
      {"a file of the release", {u"templates.INI"}, {u"templates.INI"}},
      {"the state record", {u"addons\\~release.json"}, {u"addons\\~release.json"}},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    fresh_installation();
    auto release = ReleaseRemoving(kRelease, "rm", c.signed_list);
    release->remove = c.served_list;
    ServeUpdateAnswer(AnswerWith("release", release));
    RunResult r = Run({u"update", u"K", u"/channel:s"});
    EXPECT_EQ(r.exit_code, ExitCode(-6)) << r.output;
    EXPECT_EQ(Installation(), old_installation);
  }
  {
    SCOPED_TRACE("failed apply");
    fresh_installation();
    ServeUpdateAnswer(AnswerWith("release", ReleaseRemoving(kRelease, "rm", listed)));
    std::vector<std::u16string> words = {u"update", u"K", u"/channel:s", u"/step:get"};
    ASSERT_EQ(Run(words).exit_code, 0u);
    fs::create_directories(FsPath(install_ + u"\\Templates.ini\\inside"));
    words.back() = u"/step:apply";
    RunResult r = Run(words);
    EXPECT_EQ(r.exit_code, ExitCode(kExitApplyRestored)) << r.output;
    EXPECT_EQ(Installation(), old_installation);
    EXPECT_TRUE(Cached(u"update.json"));
  }
}

// Kills during an apply that removes many files: after each kill every release file is old or
// new, every listed file is there as it was or gone, the unlisted file stays; a run that finds
// the journal puts the whole installation back or finishes it, never half of each; the apply
// after it reaches the release.
TEST_F(UpdateCommandTest, KilledWhileRemovingLeavesOldOrNew) {
  ASSERT_TRUE(BuiltWithDevelopmentKey());
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 20; ++i)
    files.push_back({Utf8ToWide("f" + std::to_string(i) + ".dll"), "new " + std::to_string(i)});
  std::map<std::u16string, std::string> old_installation = {{u"mine.txt", "the user's"}};
  for (const auto& f : files) old_installation[f.path] = "old";
  std::vector<std::u16string> listed;
  for (int i = 0; i < 400; ++i) {
    listed.push_back((i % 2 ? u"gone\\" : u"") + Utf8ToWide("obsolete" + std::to_string(i)));
    old_installation[listed.back()] = "obsolete " + std::to_string(i);
  }
  auto new_installation = AsMap(files);
  new_installation[u"mine.txt"] = "the user's";
  ServeReleaseFiles(files, "rk");
  ServeUpdateAnswer(AnswerWith("release", ReleaseRemoving(files, "rk", listed)));
  const std::u16string journal = private_folder_ + u"\\apply-journal.txt";
  auto removed = [&] {
    size_t n = 0;
    for (const auto& path : listed) n += !fs::exists(FsPath(install_ + u"\\" + path));
    return n;
  };
  struct Point {
    const char* what;
    std::function<bool()> reached;
  };
  const Point points[] = {
      {"journal written", [&] { return fs::exists(FsPath(journal)); }},
      {"first file removed", [&] { return removed() >= 1; }},
      {"half the files removed", [&] { return removed() >= listed.size() / 2; }},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    ASSERT_TRUE(WaitFor([&] {
      std::error_code error;
      fs::remove_all(FsPath(install_), error);
      return !error;
    }));
    for (const auto& [path, content] : old_installation) Install(path, content);
    ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:get"}).exit_code, 0u);
    ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:prepare"}).exit_code, 20u);
    bool killed = RunKilledWhen({u"update", u"K", u"/channel:s", u"/step:apply"}, point.reached);
    RecordProperty(point.what, killed ? "killed" : "ended first");
    const bool journal_left = fs::exists(FsPath(journal));
    for (const auto& [path, content] : Installation()) {
      if (path.rfind(u"addons\\", 0) == 0) continue;  // the state records
      if (journal_left && path.rfind(u".freshen-staging\\", 0) == 0) continue;
      const auto old_one = old_installation.find(path), new_one = new_installation.find(path);
      EXPECT_TRUE((old_one != old_installation.end() && old_one->second == content) ||
                  (new_one != new_installation.end() && new_one->second == content))
          << WideToUtf8Lenient(path) << " holds " << content;
    }
    EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\mine.txt")));
    if (journal_left) {
      // Without the cached release the next run only takes up the journal.
      ASSERT_TRUE(WaitFor([&] {
        std::error_code error;
        fs::remove_all(FsPath(download_), error);
        return !error;
      }));
      RunResult r = Run({u"update", u"K", u"/channel:s", u"/step:apply"});
      const auto after = Installation();
      std::map<std::u16string, std::string> product;
      for (const auto& [path, content] : after)
        if (path.rfind(u"addons\\", 0) != 0) product[path] = content;
      EXPECT_TRUE(product == old_installation || product == new_installation) << r.output;
      EXPECT_FALSE(fs::exists(FsPath(journal)));
      ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:get"}).exit_code, 0u);
    }
    RunResult r = Run({u"update", u"K", u"/channel:s"});
    EXPECT_GE(r.exit_code_signed(), 0) << r.output.substr(0, 300);
    std::map<std::u16string, std::string> product;
    for (const auto& [path, content] : Installation())
      if (path.rfind(u"addons\\", 0) != 0) product[path] = content;
    EXPECT_TRUE(product == new_installation) << r.output.substr(0, 300);
    EXPECT_FALSE(fs::exists(FsPath(install_ + u"\\.freshen-staging")));
  }
}

}  // namespace
}  // namespace freshen::test
