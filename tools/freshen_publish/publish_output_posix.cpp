/*
 * Writes and reads whole files through POSIX calls. Both writers put the bytes in a TempFile
 * beside the target, flush it, and only then give it the target's name: ReplaceWholeFile by
 * rename, which replaces, and CreatePrivateFile by link, which does not. TempFile must go through
 * Create and then Finish, and its destructor removes the temporary name on every path that did not
 * call Forget. Error texts are built from errno before that cleanup can change it.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {
namespace {

// Closes the descriptor and removes the temporary file unless it was handed on.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file beside target, readable and writable by its owner only until
  // Finish sets its mode. False with errno set.
  bool Create(const std::string& target) {
    // The folder keeps its slash, so "out/a.txt" gives "out/.a.txt.<random>.tmp". Staying in the
    // target's folder keeps both names on one file system, which rename and link require.
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Only a name that is already taken is worth another try with new random bytes; other errors
    // would come back.
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned char random[6];
      if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
        return false;
      // Six bytes make 12 hex digits, which fit with the final null.
      char suffix[16];
      std::snprintf(suffix, sizeof(suffix), "%02x%02x%02x%02x%02x%02x", random[0], random[1],
                    random[2], random[3], random[4], random[5]);
      std::string candidate = folder + "." + name + "." + suffix + ".tmp";
      // O_EXCL refuses a name that exists, links included, so no other file is ever opened or cut
      // short.
      fd_ = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        // path_ is set only once the file is ours, so the destructor cannot remove somebody
        // else's.
        path_ = candidate;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Writes bytes, sets the mode and flushes the file to disk. False with errno set.
  bool Finish(std::string_view bytes, mode_t mode) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    while (left > 0) {
      ssize_t n = write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // The flush comes before the caller's rename or link, so the final name does not point at data
    // that is not yet on disk.
    if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0) return false;
    int fd = fd_;
    // The descriptor counts as closed even when close fails, so the destructor must not close it
    // again.
    fd_ = -1;
    return close(fd) == 0;
  }

  const std::string& path() const { return path_; }
  // The file now lives under another name: nothing to remove.
  void Forget() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;  // removed on destruction unless empty
};

mode_t CurrentUmask() {
  // umask can only be read by setting it, hence the second call that puts the old mask back.
  mode_t mask = umask(0);  // the tool has one thread, so nothing sees the moment without a mask
  umask(mask);
  return mask;
}

std::string Failed(const std::string& path, const char* what, int err) {
  return Shown(path) + ": " + what + ": " + SystemErrorText(err);
}

// The folder part of path ("." for a plain name).
std::string FolderOf(const std::string& path) {
  // "out/key.pem" gives "out", and "/key.pem" gives "/" instead of an empty string.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char kCryptoLibrary[] = "OpenSSL";

bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string* error) {
  const mode_t mode = 0666;
  TempFile temp;
  if (!temp.Create(path)) {
    *error = Failed(path, "cannot create a file beside it", errno);
    return false;
  }
  // fchmod ignores the umask, so it is applied by hand: 0666 with a umask of 022 becomes 0644.
  if (!temp.Finish(bytes, mode & ~CurrentUmask())) {
    *error = Failed(path, "cannot write", errno);
    return false;
  }
  if (rename(temp.path().c_str(), path.c_str()) != 0) {
    *error = Failed(path, "cannot replace", errno);
    return false;
  }
  temp.Forget();
  return true;
}

bool CreatePrivateFile(const std::string& path, std::string_view bytes, std::string* error) {
  const mode_t mode = 0600;
  // This check saves work and gives a clear message early; the link below is what actually guards
  // an existing file.
  if (EntryExists(path)) {
    *error = Shown(path) + ": already exists; it is not overwritten";
    return false;
  }
  TempFile temp;
  if (!temp.Create(path)) {
    *error = Failed(path, "cannot create a file beside it", errno);
    return false;
  }
  if (!temp.Finish(bytes, mode)) {
    *error = Failed(path, "cannot write", errno);
    return false;
  }
  // link() never replaces: whatever appeared at path meanwhile stays, and this fails.
  if (link(temp.path().c_str(), path.c_str()) != 0) {
    *error = errno == EEXIST ? Shown(path) + ": already exists; it is not overwritten"
                             : Failed(path, "cannot create", errno);
    return false;
  }
  return true;  // the temporary name is removed by temp's destructor; path keeps the file
}

bool ReadSmallFile(const std::string& path, size_t max_size, std::string* bytes,
                   std::string* error) {
  bytes->clear();
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever; it is then refused
  // as not regular.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Failed(path, "cannot open", errno);
    return false;
  }
  struct stat st;
  bool ok = true;
  // The checks use the open descriptor, so they describe the very file that is read.
  if (fstat(fd, &st) != 0) {
    *error = Failed(path, "cannot read", errno);
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    *error = Shown(path) + ": not a regular file";
    ok = false;
  } else if (static_cast<uint64_t>(st.st_size) > max_size) {
    *error = Shown(path) + ": larger than " + std::to_string(max_size) + " bytes";
    ok = false;
  }
  char buffer[65536];
  // The file may grow after fstat, so the limit is checked again before each append.
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Failed(path, "cannot read", errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes->size() + static_cast<size_t>(n) > max_size) {
      *error = Shown(path) + ": larger than " + std::to_string(max_size) + " bytes";
      ok = false;
    } else {
      bytes->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (!ok) bytes->clear();
  return ok;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool LiesInside(const std::string& path, const std::string& folder) {
  // The parent folder is resolved and not path itself, because the file may not exist yet.
  std::unique_ptr<char, decltype(&std::free)> parent(realpath(FolderOf(path).c_str(), nullptr),
                                                     &std::free);
  std::unique_ptr<char, decltype(&std::free)> root(realpath(folder.c_str(), nullptr), &std::free);
  if (!parent || !root) return false;
  std::string p = parent.get();
  std::string r = root.get();
  // Every absolute path lies below "/", and the prefix test would look for "//" and miss them.
  if (r == "/") return true;
  // The added slash stops "/a/release" from counting as inside "/a/rel".
  return p == r || p.compare(0, r.size() + 1, r + "/") == 0;
}

void EraseSecret(std::string* secret) { OPENSSL_cleanse(secret->data(), secret->size()); }

std::string SystemErrorText(int code) { return std::strerror(code); }

}  // namespace freshen::publish
