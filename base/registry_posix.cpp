#include <cstdlib>
#include <string>

#include "base/buffer.h"
#include "base/file_io.h"
#include "base/files.h"
#include "base/path_posix.h"
#include "base/registry.h"
#include "base/text.h"

namespace freshen {
namespace {

constexpr char kDefaultRegistryRoot[] = "/var/lib/keldorane-registry";

char16_t UpperAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The entry of folder (ending with a backslash) named name in any ASCII letter case, of the
// wanted kind (a folder for a key, a file for a value); links are not taken. Where Linux holds
// several spellings, the exact one wins, else the first in code-unit order, so that the answer
// does not depend on the listing's order. "" when there is none.
std::u16string FindEntry(const std::u16string& folder, std::u16string_view name, bool want_folder) {
  if (name.empty()) return std::u16string();
  std::u16string found;
  bool exact = false;
  bool listed = EnumerateFolder(folder, [&](std::u16string_view entry, uint32_t attributes) {
    if (exact || (attributes & kAttributeReparsePoint) != 0) return;
    if (((attributes & kAttributeDirectory) != 0) != want_folder) return;
    if (!EqualsIgnoringAsciiCase(entry, name)) return;
    if (entry == name) {
      found = std::u16string(entry);
      exact = true;
    } else if (found.empty() || entry < found) {
      found = std::u16string(entry);
    }
  });
  return listed ? found : std::u16string();
}

}  // namespace

bool QueryLocalMachineValue(std::u16string_view sub_key, std::u16string_view value_name,
                            char16_t* buffer) {
  const char* root = std::getenv("KDRA_REGISTRY_ROOT");
  std::u16string key =
      FromSystemPath(root != nullptr && root[0] != '\0' ? root : kDefaultRegistryRoot);
  key.append(u"\\HKEY_LOCAL_MACHINE\\");
  // Each name is looked up in its folder's listing, so that no name can step outside the tree
  // ("..", a slash) and letter case is ignored as Windows ignores it.
  size_t start = 0;
  while (!sub_key.empty() && start <= sub_key.size()) {
    size_t end = sub_key.find(u'\\', start);
    if (end == std::u16string_view::npos) end = sub_key.size();
    std::u16string name = FindEntry(key, sub_key.substr(start, end - start), true);
    if (name.empty()) return false;
    key.append(name).push_back(u'\\');
    start = end + 1;
  }
  std::u16string value = FindEntry(key, value_name, false);
  if (value.empty()) return false;
  // Read no further than the buffer's size: a longer value does not fit it, as on Windows.
  HeapBuffer data;
  uint32_t size = 0;
  if (!NtSuccess(ReadFileData(key + value, kRegistryValueUnits * sizeof(char16_t), &data, &size)))
    return false;
  std::u16string text =
      Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data.data()), size));
  if (text.size() > kRegistryValueUnits) return false;
  text.copy(buffer, text.size());
  return true;
}

}  // namespace freshen
