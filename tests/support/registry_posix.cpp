/*
 * Keeps registry values in a folder tree: a key is a folder, and a value is a file in it holding
 * UTF-8 text. UseScratchRegistry comes first, since the other calls find the tree through
 * KDRA_REGISTRY_ROOT and stop early while that is empty.
 */
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/text/text.h"
#include "tests/support/registry.h"
#include "tests/support/test_env.h"

namespace freshen::test {
namespace {

// With the variable at /tmp/r, HKEY_CURRENT_USER and A\B give /tmp/r/HKEY_CURRENT_USER/A/B.
std::filesystem::path KeyFolder(const std::u16string& root, const std::u16string& sub_key) {
  std::u16string path = Utf8ToWide(GetEnv("KDRA_REGISTRY_ROOT")) + u"/" + root + u"/" + sub_key;
  for (auto& c : path) {
    if (c == u'\\') c = u'/';
  }
  return std::filesystem::path(WideToUtf8Lenient(path));
}

}  // namespace

void UseScratchRegistry(const std::u16string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(folder), ec);
  SetEnv("KDRA_REGISTRY_ROOT", EnvPath(folder));
}

bool SetRegistryValue(const std::u16string& root, const std::u16string& sub_key,
                      const std::u16string& name, const std::u16string& value) {
  if (GetEnv("KDRA_REGISTRY_ROOT").empty()) return false;
  std::filesystem::path folder = KeyFolder(root, sub_key);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string text = WideToUtf8Lenient(value);
  std::ofstream out(folder / WideToUtf8Lenient(name), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing first makes a buffered write error count; a folder that could not be made also ends
  // here, as a stream that never opened.
  return static_cast<bool>(out.flush());
}

void DeleteRegistryKey(const std::u16string& root, const std::u16string& sub_key) {
  if (GetEnv("KDRA_REGISTRY_ROOT").empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(KeyFolder(root, sub_key), ec);
}

}  // namespace freshen::test
