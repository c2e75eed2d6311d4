#include "tests/support/signing.h"
#include "tests/support/test_env.h"

namespace freshen::test {

bool MakeSignedFile(const std::u16string& path, int n) {
  std::string content = ReadWholeFile(BuildSignedFixture(n));
  std::string signature = ReadWholeFile(BuildSignedFixture(n) + u".sig");
  if (content.empty() || signature.size() != 64) return false;
  WriteWholeFile(path, content);
  WriteWholeFile(path + u".sig", signature);
  return ReadWholeFile(path) == content && ReadWholeFile(path + u".sig") == signature;
}

}  // namespace freshen::test
