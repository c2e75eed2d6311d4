// The publishing tool, freshen-publish, for tests of both builds: a Linux program, which the
// Windows tests start through Wine.
#pragma once

#include <string>
#include <vector>

namespace freshen::test {

// Runs freshen-publish with args (Linux paths) and waits until it has ended and, when out is
// given (a Linux path), until that file exists (the tool writes it under a temporary name and
// renames it: a file there is whole). False when the tool is missing, could not be started,
// failed (POSIX: its exit status) or left no out file.
bool RunPublishTool(const std::vector<std::string>& args, const std::string& out);

// A program-form path as the tool takes it: the Linux path.
std::string ToolPath(const std::u16string& path);

}  // namespace freshen::test
