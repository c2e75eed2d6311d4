/*
 * Puts PerTestName(name) under one common parent key, giving the sub_key that the registry helpers
 * take.
 */
#include "tests/support/registry.h"

#include "base/text/text.h"
#include "tests/support/test_env.h"

namespace freshen::test {

std::u16string TestRegistryKey(const std::string& name) {
  return u"SOFTWARE\\KeldoraneTests\\" + AsciiToWide(PerTestName(name));
}

}  // namespace freshen::test
