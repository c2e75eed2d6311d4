// The publishing tool, freshen-publish, for tests of both builds: each build's own.
#pragma once

#include <string>
#include <vector>

namespace freshen::test {

// Runs freshen-publish with args (paths as ToolPath gives them) and waits until it has ended.
// False when the tool could not be started, failed (its exit status) or, when out is given (a
// ToolPath), left no file there.
bool RunPublishTool(const std::vector<std::string>& args, const std::string& out);

// A program-form path as the tool takes it: the Linux path on POSIX, the Windows path (UTF-8)
// on Windows.
std::string ToolPath(const std::u16string& path);

}  // namespace freshen::test
