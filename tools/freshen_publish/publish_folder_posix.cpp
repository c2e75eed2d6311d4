// The POSIX part of freshen-publish's folder walk and file hashing: descriptors, openat and
// fstatat, so that no link under the folder is followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/crypto/sha256.h"
#include "base/text/text.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_release.h"
#include "update/release.h"

namespace freshen::publish {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

const char* KindOf(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// SHA-256 of the open file's content from where it stands, with the program's hasher. False
// with *error (naming shown) when a read fails.
bool HashOpenFile(int fd, const std::string& shown, Digest* digest, std::string* error) {
  Sha256Hash sha;
  if (!NtSuccess(sha.Open())) {
    *error = "cannot start a SHA-256 hash (OpenSSL failed)";
    return false;
  }
  std::vector<uint8_t> piece(64 * 1024);
  for (;;) {
    ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Shown(shown) + ": cannot read: " + SystemErrorText(errno);
      return false;
    }
    if (n == 0) break;
    if (!NtSuccess(sha.Update(piece.data(), static_cast<uint32_t>(n)))) {
      *error = "SHA-256 failed (OpenSSL)";
      return false;
    }
  }
  HeapBuffer result;
  uint32_t result_size = 0;
  if (!NtSuccess(sha.Finish(&result, &result_size)) || result_size != digest->size()) {
    *error = "SHA-256 failed (OpenSSL)";
    return false;
  }
  std::copy(result.data(), result.data() + result_size, digest->begin());
  return true;
}

class FolderWalk {
 public:
  FolderWalk(std::vector<FolderFile>* files, std::vector<std::string>* faults)
      : files_(files), faults_(faults) {}

  // Walks the open folder dir_fd (taken over), shown as shown, whose entries get the relative
  // path prefix (empty or ending with a backslash). False when an entry cannot be published;
  // the walk goes on past it.
  bool Walk(int dir_fd, const std::string& shown, const std::u16string& prefix) {
    Fd fd(dir_fd);
    int listing_fd = dup(fd.get());
    DirPtr dir(listing_fd >= 0 ? fdopendir(listing_fd) : nullptr);
    if (!dir) {
      if (listing_fd >= 0) close(listing_fd);
      return Fail(shown + ": cannot list the folder: " + SystemErrorText(errno));
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return Fail(shown + ": cannot list the folder: " + SystemErrorText(errno));
        break;
      }
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Name order, so that of several faults the same one is always reported first.
    std::sort(names.begin(), names.end());
    bool all = true;
    for (const std::string& name : names) {
      if (!Entry(fd.get(), shown + "/" + name, name, prefix)) all = false;
    }
    return all;
  }

 private:
  bool Entry(int dir_fd, const std::string& shown, const std::string& name,
             const std::u16string& prefix) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(shown + ": " + SystemErrorText(errno));
    if (S_ISLNK(st.st_mode))
      return Fail(shown + ": a symbolic link; links are not published (copy the file instead)");
    std::u16string wide;
    std::string fault;
    if (RefusedName(shown, name, &wide, &fault)) {
      faults_->push_back(fault);
      return false;
    }
    std::u16string path = prefix + wide;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return Fail(shown + ": cannot open the folder: " + SystemErrorText(errno));
      return Walk(sub, shown, path + u"\\");
    }
    if (!S_ISREG(st.st_mode))
      return Fail(shown + ": " + KindOf(st.st_mode) + "; only regular files are published");
    if (static_cast<uint64_t>(st.st_size) > kMaxUpdateFileLength)
      return Fail(shown + ": larger than the " + std::to_string(kMaxUpdateFileLength) +
                  " bytes that the updater downloads");
    // O_NONBLOCK: should a pipe have taken the file's place since fstatat, opening it must not
    // wait; the check below then finds it.
    Fd file(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return Fail(shown + ": cannot open: " + SystemErrorText(errno));
    struct stat opened;
    if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
      return Fail(shown + ": changed while it was being read");
    FolderFile found;
    found.path = std::move(path);
    found.shown_path = shown;
    Digest digest;
    std::string error;
    if (!HashOpenFile(file.get(), shown, &digest, &error)) {
      faults_->push_back(error);
      return false;
    }
    found.hash = HashToHex(digest.data(), digest.size());
    files_->push_back(std::move(found));
    return true;
  }

  bool Fail(const std::string& message) {
    faults_->push_back(Shown(message));
    return false;
  }

  std::vector<FolderFile>* files_;
  std::vector<std::string>* faults_;
};

}  // namespace

const char kPathSeparator[] = "/";

bool IsPathSeparator(char c) { return c == '/'; }

bool WalkFolder(const std::string& folder, const std::string& shown, std::vector<FolderFile>* files,
                std::vector<std::string>* faults, std::string* error) {
  // The folder itself is the one the user named, so a link to it is followed.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = Shown(shown) + ": cannot open the folder: " + SystemErrorText(errno);
    return false;
  }
  FolderWalk walk(files, faults);
  walk.Walk(fd, shown == "/" ? "" : shown, u"");
  return true;
}

bool HashRegularFile(const std::string& path, Digest* digest, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = Shown(path) + ": cannot open: " + SystemErrorText(errno);
    return false;
  }
  struct stat st;
  bool hashed = false;
  if (fstat(fd, &st) != 0) {
    *error = Shown(path) + ": " + SystemErrorText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = Shown(path) + ": not a regular file";
  } else {
    hashed = HashOpenFile(fd, path, digest, error);
  }
  close(fd);
  return hashed;
}

}  // namespace freshen::publish
