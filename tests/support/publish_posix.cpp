/*
 * Runs the tool through RunPublish and succeeds only on exit status 0 with the wanted file
 * present; an empty out skips the file check.
 */
#include <filesystem>

#include "tests/support/publish.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"

namespace freshen::test {

bool RunPublishTool(const std::vector<std::string>& args, const std::string& out) {
  ToolRun run = RunPublish(args);
  return run.exit_code == 0 && (out.empty() || std::filesystem::exists(out));
}

std::string ToolPath(const std::u16string& path) { return FsPath(path).string(); }

}  // namespace freshen::test
