/*
 * Runs a tool as a child process whose two output streams go to separate scratch files, read back
 * once it has ended. The other build's tool takes the same road, with the Wine runner as the
 * program and the tool's path as its first argument. A result that never reached a normal exit
 * keeps ToolRun's defaults.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/child_posix.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"

namespace freshen::test {

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  std::u16string io = MakeScratchDir(PerTestName("tool_io"));
  std::string out_path = FsPath(io + u"\\out").string();
  std::string err_path = FsPath(io + u"\\err").string();
  ChildSetup setup;
  // Files cannot fill up and block the child as an unread pipe would while WaitChild waits.
  setup.out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  setup.err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  pid_t pid = setup.out >= 0 && setup.err >= 0 ? StartChild(words, setup) : -1;
  for (int fd : {setup.out, setup.err})
    if (fd >= 0) close(fd);
  if (pid < 0) return run;
  int status = WaitChild(pid);
  // A child ended by a signal has no exit status, so exit_code stays -1 and its output is not
  // read.
  if (!WIFEXITED(status)) return run;
  run.exit_code = WEXITSTATUS(status);
  run.out = ReadWholeFile(io + u"\\out");
  run.err = ReadWholeFile(io + u"\\err");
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
  // ok is worked out before this, because result is moved from here.
  if (run != nullptr) *run = std::move(result);
  return ok;
}

}  // namespace freshen::test
