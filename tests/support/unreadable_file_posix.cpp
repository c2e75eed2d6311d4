#include <sys/stat.h>

#include "base/text/path_posix.h"
#include "tests/support/unreadable_file.h"

namespace freshen::test {

UnreadableFile::UnreadableFile(const std::u16string& path) {
  std::string native;
  ok_ = ToSystemPath(path, &native) && mkfifo(native.c_str(), 0600) == 0;
}

// The FIFO goes with its scratch folder.
UnreadableFile::~UnreadableFile() = default;

}  // namespace freshen::test
