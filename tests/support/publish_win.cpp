/*
 * Judges the tool's run by exit status and output file; out is UTF-8 here, so it is widened before
 * FsPath turns it into a file system path.
 */
#include <filesystem>

#include "base/text/text.h"
#include "tests/support/publish.h"
#include "tests/support/test_env.h"
#include "tests/support/tool_run.h"

namespace freshen::test {

bool RunPublishTool(const std::vector<std::string>& args, const std::string& out) {
  ToolRun run = RunPublish(args);
  return run.exit_code == 0 && (out.empty() || std::filesystem::exists(FsPath(Utf8ToWide(out))));
}

std::string ToolPath(const std::u16string& path) { return WideToUtf8Lenient(path); }

}  // namespace freshen::test
