#include <windows.h>

#include <atomic>
#include <system_error>

#include "base/text/text.h"
#include "tests/support/signing.h"
#include "tests/support/test_env.h"
#include "tests/support/wine.h"

namespace freshen::test {

bool MakeSignedFile(const std::u16string& path, int n) {
  std::string content = ReadWholeFile(BuildSignedFixture(n));
  std::string signature = ReadWholeFile(BuildSignedFixture(n) + u".sig");
  if (content.empty() || signature.size() != 64) return false;
  WriteWholeFile(path, content);
  WriteWholeFile(path + u".sig", signature);
  return ReadWholeFile(path) == content && ReadWholeFile(path + u".sig") == signature;
}

// Wine starts a Linux program given to CreateProcessW, but neither waits for it reliably nor
// hands back its exit code intact: the signature is awaited in its file until it reads as a
// whole DER signature.
std::string SignWithDevelopmentKey(const std::string& content) {
  return SignWithKeyFile(DevelopmentKeyPath(), content);
}

std::string SignWithKeyFile(const std::u16string& key_file, const std::string& content) {
  static std::atomic<int> calls{0};
  std::u16string dir =
      MakeScratchDir(PerTestName("signing_" + std::to_string(GetCurrentProcessId())) + "_" +
                     std::to_string(calls++));
  std::u16string input = dir + u"\\content.bin", output = dir + u"\\signature.der";
  WriteWholeFile(input, content);
  std::string raw;
  RunResult r =
      RunProgram(HostPath(FRESHEN_OPENSSL_COMMAND),
                 {u"dgst", u"-sha256", u"-sign", Utf8ToWide(HostPathOf(key_file)), u"-binary",
                  u"-out", Utf8ToWide(HostPathOf(output)), Utf8ToWide(HostPathOf(input))});
  if (r.started) WaitFor([&] { return DerSignatureToRaw(ReadWholeFile(output), &raw); });
  std::error_code ec;
  std::filesystem::remove_all(FsPath(dir), ec);
  return raw;
}

}  // namespace freshen::test
