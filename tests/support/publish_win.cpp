#include <filesystem>

#include "base/text.h"
#include "tests/support/publish.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

// Wine neither waits for a Linux child reliably nor hands back its exit code: the result is
// its output file.
bool RunPublishTool(const std::vector<std::string>& args, const std::string& out) {
  if (!std::filesystem::exists(FsPath(HostPath(FRESHEN_PUBLISH_PATH)))) return false;
  if (!RunHostProgram(FRESHEN_PUBLISH_PATH, args)) return false;
  return out.empty() || WaitFor([&] { return std::filesystem::exists(FsPath(HostPath(out))); });
}

std::string ToolPath(const std::u16string& path) { return HostPathOf(path); }

}  // namespace freshen::test
