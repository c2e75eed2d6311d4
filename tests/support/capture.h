// Captures what code under test writes to standard output, bytes exactly as written (GoogleTest's
// own capture reads back in text mode on Windows and loses the CR of CR LF).
#pragma once

#include <functional>
#include <string>

namespace freshen::test {

// Runs body with standard output (descriptor 1, which the console helper writes through)
// redirected to a file, and gives the bytes written. Failing set-up fails the test.
std::string CaptureStdoutBytes(const std::function<void()>& body);

}  // namespace freshen::test
