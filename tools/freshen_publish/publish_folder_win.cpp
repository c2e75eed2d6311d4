// The Windows part of freshen-publish's folder walk and file hashing: the program's own folder
// layer (base/files/files_at.h), which opens every entry relative to its folder and refuses links
// and other reparse points at each name, and its hasher.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "base/core/buffer.h"
#include "base/core/status_win.h"
#include "base/crypto/hash.h"
#include "base/files/files_at.h"
#include "base/text/text.h"
#include "tools/freshen_publish/publish_output.h"
#include "tools/freshen_publish/publish_release.h"
#include "update/release.h"

namespace freshen::publish {
namespace {

// The NT status is turned into its Win32 code first, so folder-layer failures and GetLastError
// failures both get their wording from SystemErrorText.
std::string StatusText(NtStatus status) {
  return SystemErrorText(static_cast<int>(RtlNtStatusToDosError(static_cast<NTSTATUS>(status))));
}

// wchar_t and char16_t are both 16 bits wide on Windows, so copying unit by unit keeps surrogate
// pairs intact.
std::wstring Wide(const std::string& path) {
  std::u16string wide = Utf8ToWide(path);
  return std::wstring(wide.begin(), wide.end());
}

// The final path of the folder the user named, links followed as they are for a named folder,
// as a program-form path; "" with *error_code when it cannot be opened.
std::u16string NamedFolderPath(const std::string& folder, DWORD* error_code) {
  // Access 0 is enough to query attributes and the final path, and CreateFileW opens a folder only
  // with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h =
      CreateFileW(Wide(folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error_code = GetLastError();
    return u"";
  }
  std::vector<wchar_t> buffer(32768);
  BY_HANDLE_FILE_INFORMATION info;
  DWORD n = 0;
  if (!GetFileInformationByHandle(h, &info)) {
    *error_code = GetLastError();
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error_code = ERROR_DIRECTORY;
  } else {
    n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED);
    // On success n leaves out the terminating null and so is below the buffer size; a larger n is
    // the size that would have been needed. Zeroing it makes the returned path empty, which
    // WalkFolder takes as failure.
    if (n == 0 || n >= buffer.size()) {
      *error_code = GetLastError();
      n = 0;
    }
  }
  CloseHandle(h);
  std::u16string path(reinterpret_cast<const char16_t*>(buffer.data()), n);
  // The UNC form is tested first because it also begins with the shorter prefix: \\?\UNC\srv\share
  // becomes \\srv\share, and \\?\C:\out becomes C:\out.
  if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0) return u"\\\\" + path.substr(8);
  if (path.compare(0, 4, u"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// Walk lists and sorts one folder, and Entry handles one name, calling Walk again for a subfolder.
// Neither returns a result: failures are seen only in the faults list.
class FolderWalk {
 public:
  FolderWalk(std::vector<FolderFile>* files, std::vector<std::string>* faults)
      : files_(files), faults_(faults) {}

  // Walks the open folder, shown as shown, whose entries get the relative path prefix (empty
  // or ending with a backslash). Faults go to faults_; the walk goes on past them.
  void Walk(const FolderHandle& folder, const std::string& shown, const std::u16string& prefix) {
    std::vector<FolderEntry> entries;
    NtStatus status = ListFolder(folder, &entries);
    if (!NtSuccess(status)) {
      Fail(shown + ": cannot list the folder: " + StatusText(status));
      return;
    }
    // In the order of the names' UTF-8 bytes, as the Linux tool reports them.
    std::vector<std::pair<std::string, const FolderEntry*>> names;
    // The pairs point into entries, which must not change until the loop below ends. A name that
    // is not valid UTF-16 gets a lenient spelling here, for sorting and messages; Entry then
    // refuses it.
    for (const FolderEntry& entry : entries) {
      std::optional<std::string> name = WideToUtf8(entry.name);
      names.emplace_back(name ? *name : WideToUtf8Lenient(entry.name), &entry);
    }
    // UTF-16 order would differ: U+1F600 starts with unit D83D, below U+FF41, but its UTF-8 starts
    // with F0, above EF.
    std::sort(names.begin(), names.end());
    std::string separator = shown.empty() || IsPathSeparator(shown.back()) ? "" : "\\";
    for (const auto& [name, entry] : names)
      Entry(folder, shown + separator + name, name, *entry, prefix);
  }

 private:
  void Entry(const FolderHandle& folder, const std::string& shown, const std::string& name,
             const FolderEntry& entry, const std::u16string& prefix) {
    if (entry.kind == EntryKind::kLink) return Link(shown);
    std::u16string wide;
    std::string fault;
    if (!WideToUtf8(entry.name))
      return Fail(shown +
                  ": the name is not valid UTF-16; the updater "
                  "cannot name it");
    if (RefusedName(shown, name, &wide, &fault)) {
      faults_->push_back(fault);
      return;
    }
    // For example, prefix "bin\" and name "tool.dll" give "bin\tool.dll".
    std::u16string path = prefix + wide;
    if (entry.kind == EntryKind::kFolder) {
      FolderHandle sub;
      NtStatus status = OpenSubFolder(folder, entry.name, &sub);
      // The listing may be out of date: an entry listed as a folder can be a link by the time it
      // is opened.
      if (status == kStatusStoppedOnSymlink) return Link(shown);
      if (!NtSuccess(status))
        return Fail(shown + ": cannot open the folder: " + StatusText(status));
      return Walk(sub, shown, path + u"\\");
    }
    if (entry.kind != EntryKind::kFile)
      return Fail(shown + ": not a regular file; only regular files are published");
    FileHandle file;
    NtStatus status = OpenFileIn(folder, entry.name, FileOpenPurpose::kHash, &file);
    if (status == kStatusStoppedOnSymlink) return Link(shown);
    if (!NtSuccess(status)) return Fail(shown + ": cannot open: " + StatusText(status));
    LARGE_INTEGER size;
    // The size comes from the open handle, not the listing, so it belongs to the file about to be
    // hashed. A file of exactly the limit passes.
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file.value()), &size))
      return Fail(shown + ": cannot read: " + SystemErrorText(static_cast<int>(GetLastError())));
    if (static_cast<uint64_t>(size.QuadPart) > kMaxUpdateFileLength)
      return Fail(shown + ": larger than the " + std::to_string(kMaxUpdateFileLength) +
                  " bytes that the updater downloads");
    HeapBuffer digest;
    uint32_t digest_size = 0;
    status = HashOpenFile(file, &digest, &digest_size);
    if (!NtSuccess(status)) return Fail(shown + ": cannot read: " + StatusText(status));
    FolderFile found;
    found.path = std::move(path);
    found.shown_path = shown;
    found.hash = HashToHex(digest.data(), digest_size);
    // Added only once the hash is known, so a file that fails leaves a fault and no entry.
    files_->push_back(std::move(found));
  }

  void Link(const std::string& shown) {
    Fail(shown + ": a symbolic link; links are not published (copy the file instead)");
  }

  void Fail(const std::string& message) { faults_->push_back(Shown(message)); }

  std::vector<FolderFile>* files_;
  std::vector<std::string>* faults_;
};

}  // namespace

const char kPathSeparator[] = "\\";

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// True means only that the folder could be opened; the caller must also look at faults, since
// files then lacks the entries that failed.
bool WalkFolder(const std::string& folder, const std::string& shown, std::vector<FolderFile>* files,
                std::vector<std::string>* faults, std::string* error) {
  DWORD code = 0;
  std::u16string path = NamedFolderPath(folder, &code);
  FolderHandle root;
  // An empty path carries its Win32 code into the same status check as a failed OpenFolder.
  NtStatus status = path.empty() ? StatusFromWin32Error(code) : OpenFolder(path, &root);
  if (!NtSuccess(status)) {
    *error = Shown(shown) + ": cannot open the folder: " + StatusText(status);
    return false;
  }
  FolderWalk walk(files, faults);
  walk.Walk(root, shown, u"");
  return true;
}

bool HashRegularFile(const std::string& path, Digest* digest, std::string* error) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is reported below as not a
  // regular file.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = Shown(path) + ": cannot open: " + SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  // From here file owns the handle, so the returns below need no CloseHandle.
  FileHandle file(reinterpret_cast<intptr_t>(h));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    *error = Shown(path) + ": " + SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  // GetFileType reports a folder as a disk file, so the attribute is tested as well.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK) {
    *error = Shown(path) + ": not a regular file";
    return false;
  }
  HeapBuffer result;
  uint32_t result_size = 0;
  NtStatus status = HashOpenFile(file, &result, &result_size);
  // The length must match before the copy, because digest has a fixed size; it is left untouched
  // on failure.
  if (!NtSuccess(status) || result_size != digest->size()) {
    *error = Shown(path) + ": cannot read: " + StatusText(status);
    return false;
  }
  std::copy(result.data(), result.data() + result_size, digest->begin());
  return true;
}

}  // namespace freshen::publish
