#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"

extern char** environ;

namespace freshen::test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  std::filesystem::path io = FsPath(MakeScratchDir(PerTestName("tool_io")));
  std::string out_path = (io / "out").string();
  std::string err_path = (io / "err").string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  if (!WIFEXITED(status)) return run;
  run.exit_code = WEXITSTATUS(status);
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  return run;
}

bool OtherPublishBuilt() { return std::filesystem::exists(FRESHEN_OTHER_PUBLISH_PATH); }

std::string OtherToolPath(const std::filesystem::path& path) { return "Z:" + path.u8string(); }

bool RunOtherPublish(const std::vector<std::string>& args, const std::filesystem::path& out,
                     ToolRun* run) {
  std::vector<std::string> words = {FRESHEN_OTHER_PUBLISH_PATH};
  words.insert(words.end(), args.begin(), args.end());
  ToolRun result = RunTool(FRESHEN_OTHER_WINE_RUN, words);
  bool ok = result.exit_code == 0 && (out.empty() || std::filesystem::exists(out));
  if (run != nullptr) *run = std::move(result);
  return ok;
}

}  // namespace freshen::test
