// The update command end to end: the built program, copied beside a recorder that stands in for
// the product's control tool and launcher, against the local test server, on a scratch
// installation and download folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/update_query.h"
#include "base/files.h"
#include "base/system.h"
#include "base/text.h"
#include "tests/support/releases.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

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
  void TearDown() override { DeleteDirectoryTree(private_folder_ + u"\\", u"", true); }

  // Runs the program with words, then /embedded, /path: and /temp: of the scratch folders.
  RunResult Run(std::vector<std::u16string> words,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    words.push_back(u"/embedded");
    words.push_back(u"/path:" + CommandLinePath(install_));
    words.push_back(u"/temp:" + CommandLinePath(download_));
    env.push_back({"FRESHEN_RECORD_FILE", EnvPath(record_)});
    env.push_back({"FRESHEN_RECORD_APPEND", "1"});
    return RunProgram(program_, words, env);
  }

  void Install(const std::u16string& path, const std::string& content) {
    fs::create_directories(FsPath(install_ + u"\\" + path).parent_path());
    WriteWholeFile(install_ + u"\\" + path, content);
  }

  // Every file of the installation, by its path relative to it.
  std::map<std::u16string, std::string> Installation() {
    std::map<std::u16string, std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(FsPath(install_))) {
      if (!entry.is_regular_file()) continue;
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

// Whatever the server says that is not a good release leaves the installation as it was.
TEST_F(UpdateCommandTest, BadAnswersChangeNothing) {
  Install(u"KdraSvc.exe", "service 1");
  auto good = MakeSignedRelease(kRelease, "r");
  ServeReleaseFiles(kRelease, "r");
  auto other = MakeSignedRelease({{u"KdraSvc.exe", "something else"}}, "r");
  auto tampered = MakeSignedRelease(kRelease, "r");
  tampered->signature = other->signature;
  auto outside = MakeSignedRelease({{u"..\\outside.dll", "x"}}, "r");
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
// fetches it again and ends with the whole, checked file.
TEST_F(UpdateCommandTest, RunKilledDuringDownloadIsFinishedByTheNext) {
  const std::vector<ReleaseFile> files = {{u"a.dll", "a 2"}, {u"b.dll", std::string(40000, 'b')}};
  auto release = MakeSignedRelease(files, "r");
  ServeReleaseFiles(files, "r");
  // b.dll comes slowly (512 bytes every 50 ms): the run is killed while it arrives.
  release->files[u"b.dll"]->url = u"https://" + FilesHost() + u"/slow/r/b.dll";
  ServeUpdateAnswer(AnswerWith("release", release));
  std::vector<std::u16string> words = {u"update",
                                       u"K",
                                       u"/channel:s",
                                       u"/embedded",
                                       u"/path:" + CommandLinePath(install_),
                                       u"/temp:" + CommandLinePath(download_)};
  bool killed = RunProgramUntil(program_, words, {}, [&] {
    return fs::exists(FsPath(download_ + u"\\a.dll")) && !RequestsFor("/slow/r/b.dll").empty();
  });
  EXPECT_TRUE(killed) << "b.dll takes seconds to arrive";
  EXPECT_NE(ReadWholeFile(download_ + u"\\b.dll"), files[1].content);
  EXPECT_TRUE(Installation().empty());

  RunResult r = Run({u"update", u"K", u"/channel:s"});
  EXPECT_EQ(r.exit_code, 2u) << r.output;
  EXPECT_EQ(Installation(), AsMap(files));
}

// A run killed while it moves files into the installation leaves each file either old or new,
// never cut and never anything unsigned; the next run finishes the update.
TEST_F(UpdateCommandTest, RunKilledDuringApplyIsFinishedByTheNext) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 120; ++i) {
    std::u16string path = u"f" + Utf8ToWide(std::to_string(1000 + i)) + u".dll";
    files.push_back({path, "new " + std::to_string(i) + std::string(2000, 'n')});
    Install(path, "old " + std::to_string(i));
  }
  auto release = MakeSignedRelease(files, "r");
  ServeReleaseFiles(files, "r");
  ServeUpdateAnswer(AnswerWith("release", release));
  ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:get"}).exit_code, 0u);
  ASSERT_EQ(Run({u"update", u"K", u"/channel:s", u"/step:prepare"}).exit_code, ExitCode(120));

  std::vector<std::u16string> words = {u"update",
                                       u"K",
                                       u"/channel:s",
                                       u"/embedded",
                                       u"/step:apply",
                                       u"/path:" + CommandLinePath(install_),
                                       u"/temp:" + CommandLinePath(download_)};
  // Killed as soon as the first file is in place; should the whole apply be quicker than
  // that, the run ends on its own, which the rest of the test accepts as well.
  bool killed = RunProgramUntil(program_, words, {}, [&] {
    return ReadWholeFile(install_ + u"\\f1000.dll") == files[0].content;
  });
  RecordProperty("killed_during_apply", killed ? "yes" : "no");
  for (size_t i = 0; i < files.size(); ++i) {
    std::string now = ReadWholeFile(install_ + u"\\" + files[i].path);
    EXPECT_TRUE(now == files[i].content || now == "old " + std::to_string(i))
        << WideToUtf8Lenient(files[i].path) << " holds " << now.substr(0, 40);
  }
  // Across file systems a move copies to a temporary name beside the destination first; a kill
  // can leave that behind, never anything else.
  auto release_files = AsMap(files);
  for (const auto& [path, content] : Installation()) {
    if (release_files.count(path) == 0) {
      EXPECT_TRUE(path.size() > 12 && path.substr(path.size() - 12) == u".freshen-new")
          << WideToUtf8Lenient(path);
    }
  }

  RunResult r = Run({u"update", u"K", u"/channel:s", u"/step:apply"});
  EXPECT_GE(r.exit_code_signed(), 0) << r.output;
  EXPECT_EQ(Installation(), AsMap(files));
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
// release's framework.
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
  auto release = MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r");
  ServeReleaseFiles({{u"KdraSvc.exe", "service 2"}}, "r");
  release->framework = u"qt6.5.0_x86";  // not signed: the release's own word
  SignFileList(release.get());
  ServeUpdateAnswer(AnswerWith("release", release, Catalogue({entry})));
  fs::create_directories(FsPath(install_ + u"\\addons"));
  struct Case {
    std::vector<std::u16string> extra;
    const char16_t* installed;
  };
  const Case cases[] = {
      {{}, u"qt.dll"},  // no Qt library: the release's framework, which has a variant
      {{u"/framework:none"}, u"x64.dll"},  // no such variant: the agent's, from KdraCtrl.exe
      {{u"/framework:none", u"/agent_arch:x86"}, u"x86.dll"},  // the option wins over the probe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8Lenient(c.installed));
    Install(u"KdraSvc.exe", "service 1");  // something for the product update to install
    fs::remove_all(FsPath(install_ + u"\\addons"));
    fs::create_directories(FsPath(install_ + u"\\addons"));
    std::vector<std::u16string> words = {u"install", u"K", u"/channel:s", u"add:v"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(words);
    EXPECT_TRUE(fs::exists(FsPath(install_ + u"\\addons\\v\\" + c.installed))) << r.output;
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
  RunResult r = Run({u"update", u"K", u"/channel:s"});
  EXPECT_EQ(r.exit_code, 4u) << r.output;
  EXPECT_EQ(r.output.find("possible tampering"), std::string::npos) << r.output;
  EXPECT_EQ(Installation(), AsMap(kRelease));
}

// A failed product download does not stop the add-on steps: "install" still adds its default
// add-on, whose result replaces the -4.
TEST_F(UpdateCommandTest, FailedProductDownloadStillInstallsTheAddons) {
  Install(u"KdraSvc.exe", "service 1");
  auto release = MakeSignedRelease({{u"KdraSvc.exe", "service 2"}}, "r");
  release->files[u"KdraSvc.exe"]->url = u"https://" + DeadHost() + u"/KdraSvc.exe";
  std::string catalogue =
      Catalogue({AddonEntry("a", {{u"a.dll", "a"}}, "files",
                            "\"installPath\":\"\\\\addons\\\\a\\\\\",\"default\":true")});
  ServeUpdateAnswer(AnswerWith("release", release, catalogue));
  RunResult r = Run({u"install", u"K", u"/channel:s"});
  EXPECT_NE(r.output.find(Line("\tDownloading: KdraSvc.exe ... FAILED")), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(Line("Installing addon a")), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 1u) << "the add-on's result";
  EXPECT_EQ(ReadWholeFile(install_ + u"\\addons\\a\\a.dll"), "a");
  EXPECT_EQ(ReadWholeFile(install_ + u"\\KdraSvc.exe"), "service 1");
}

// "modify" with add-ons to add but no catalogue from the server: nothing was added, and the
// command says so instead of ending with 0.
TEST_F(UpdateCommandTest, AddWithoutACatalogueIsNoSuccess) {
  ServeUpdateAnswer("{\"release\":{}}");
  RunResult r = Run({u"modify", u"add:a"});
  EXPECT_EQ(r.exit_code, ExitCode(-3));
  EXPECT_EQ(r.output, Line("No addons found!"));
  MakeUpdateHostUnreachable();
  r = Run({u"modify", u"add:a"});
  EXPECT_EQ(r.exit_code, ExitCode(-3));
  EXPECT_EQ(r.output, Line("No addons found!"));
}

}  // namespace
}  // namespace freshen::test
