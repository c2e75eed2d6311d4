#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/files/file_io.h"
#include "base/host/registry.h"
#include "base/system/folder_names.h"
#include "base/text/path_posix.h"
#include "base/text/text.h"

namespace freshen {
namespace {

constexpr size_t kBufferBytes = kRegistryValueUnits * sizeof(char16_t);

// The bytes of a value file, when it is a regular file of at most kBufferBytes: a larger one
// is not read at all. The registry has no path-length limit, so neither has this read.
bool ReadValueFile(const std::u16string& path, std::string* bytes) {
  std::string native;
  if (!ToSystemPath(path, &native)) return false;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= kBufferBytes;
  char data[kBufferBytes + 1];
  size_t total = 0;
  // One byte more than the buffer is asked for, so that a file that grew meanwhile is told.
  while (ok && total <= kBufferBytes) {
    ssize_t n = read(fd, data + total, sizeof(data) - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok || total > kBufferBytes) return false;
  bytes->assign(data, total);
  return true;
}

// The entry of folder (ending with a backslash) named name in any ASCII letter case, of the
// wanted kind (a folder for a key, a file for a value). Where Linux holds
// several spellings, the exact one wins, else the first in code-unit order, so that the answer
// does not depend on the listing's order. "" when there is none.
std::u16string FindEntry(const std::u16string& folder, std::u16string_view name, bool want_folder) {
  if (name.empty()) return std::u16string();
  std::u16string found;
  bool exact = false;
  bool listed = EnumerateFolder(folder, [&](std::u16string_view entry, uint32_t attributes) {
    if (exact || entry == u"." || entry == u"..") return;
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
  std::u16string key;
  if (root != nullptr && root[0] != '\0') {
    key = FromSystemPath(root);
  } else {
    // The default root, under /var/lib, has the product's name.
    const std::u16string_view name = GetProductFolderNames().registry;
    if (name.empty()) return false;
    key = FromSystemPath("/var/lib/" + WideToUtf8Lenient(name));
  }
  key.append(u"\\HKEY_LOCAL_MACHINE\\");
  // Each name is looked up in its folder's listing, so that no name can step outside the tree
  // ("." and ".." are no key names, a slash is in no name) and letter case is ignored as
  // Windows ignores it. As there, a path may not begin with a backslash, and empty names
  // between backslashes (doubled or trailing ones) are passed over.
  if (!sub_key.empty() && sub_key.front() == u'\\') return false;
  size_t start = 0;
  while (start < sub_key.size()) {
    size_t end = sub_key.find(u'\\', start);
    if (end == std::u16string_view::npos) end = sub_key.size();
    std::u16string_view part = sub_key.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::u16string name = FindEntry(key, part, true);
    if (name.empty()) return false;
    key.append(name).push_back(u'\\');
  }
  std::u16string value = FindEntry(key, value_name, false);
  if (value.empty()) return false;
  // The text must leave room in the buffer for the NUL that a stored text value ends with, as
  // a value does on Windows.
  std::string bytes;
  if (!ReadValueFile(key + value, &bytes)) return false;
  std::u16string text = Utf8ToWide(bytes);
  if (text.size() >= kRegistryValueUnits) return false;
  text.copy(buffer, text.size());
  return true;
}

}  // namespace freshen
