#include "base/files/files.h"

#include "base/files/file_io.h"
#include "base/files/files_at.h"
#include "base/system/console.h"

namespace freshen {
namespace {

// The working path of CreateDirectoryTree lives in a buffer of 260 code units with its
// terminator.
constexpr size_t kMaxWorkingPathLength = 259;

// The rest of ReadFileData once the file is open.
NtStatus ReadOpenFileData(const FileHandle& file, uint32_t max_size, HeapBuffer* data,
                          uint32_t* size) {
  uint64_t file_size = 0;
  NtStatus status = GetOpenFileSize(file, &file_size);
  if (!NtSuccess(status)) return status;
  if (file_size > max_size) return kStatusFileTooLarge;
  const auto length = static_cast<uint32_t>(file_size);
  HeapBuffer buffer = HeapBuffer::Allocate(length);
  if (!buffer) return kStatusInsufficientResources;
  // An empty file has nothing to read: its buffer is the NUL alone.
  if (length > 0) {
    uint32_t delivered = 0;
    status = ReadFromFile(file, buffer.data(), length, &delivered);
    if (!NtSuccess(status)) return status;
    // Fewer bytes than the size means the file shrank under us (possible on POSIX, where read
    // sharing is not enforced); half a file is no file.
    if (delivered != length) return kStatusEndOfFile;
  }
  *data = std::move(buffer);
  if (size != nullptr) *size = length;
  return kStatusSuccess;
}

}  // namespace

NtStatus CheckFilePath(std::u16string_view path) {
  if (path.size() > kMaxFilePathLength) return kStatusNameTooLong;
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos)
    return kStatusObjectNameInvalid;
  return kStatusSuccess;
}

NtStatus ReadFileData(std::u16string_view path, uint32_t max_size, HeapBuffer* data,
                      uint32_t* size) {
  *data = HeapBuffer();
  if (size != nullptr) *size = 0;
  FileHandle file;
  NtStatus status = OpenFileFor(path, FileOpenPurpose::kReadWhole, &file);
  if (!NtSuccess(status)) return status;
  return ReadOpenFileData(file, max_size, data, size);
}

NtStatus ReadFileDataIn(const FolderHandle& folder, std::u16string_view name, uint32_t max_size,
                        HeapBuffer* data, uint32_t* size) {
  *data = HeapBuffer();
  if (size != nullptr) *size = 0;
  FileHandle file;
  NtStatus status = OpenFileIn(folder, name, FileOpenPurpose::kReadWhole, &file);
  if (!NtSuccess(status)) return status;
  return ReadOpenFileData(file, max_size, data, size);
}

void CreateDirectoryTree(std::u16string_view root, std::u16string_view relative) {
  std::u16string path(root);
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find(u'\\', start);
    if (end == std::u16string_view::npos) end = relative.size();
    std::u16string_view component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    path.push_back(u'\\');
    path.append(component);
    // A path that would not fit the working buffer is not created (and never cut short).
    if (path.size() > kMaxWorkingPathLength || CreateFolder(path) == CreateFolderResult::kFailed)
      ConsoleWriteLine(u"Error creating directory " + path);
  }
}

bool DeleteDirectoryTree(std::u16string_view root, std::u16string_view relative,
                         bool delete_files) {
  std::u16string folder(root);
  folder.append(relative);
  // Without a trailing backslash the folder is not listed: only an empty one goes.
  const bool whole_tree = !folder.empty() && folder.back() == u'\\';
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  auto [parent_path, name] = SplitPath(folder);
  if (parent_path.size() < 2 || !IsPlainEntryName(name)) return false;
  parent_path.erase(0, 1);  // SplitPath's leading backslash
  // The parent is opened by its path; everything from the folder itself down goes through
  // handles, so nothing that is swapped for a link meanwhile is ever entered.
  FolderHandle parent;
  if (!NtSuccess(OpenFolder(parent_path, &parent))) return false;
  EntryKind kind;
  if (!NtSuccess(ExamineEntryIn(parent, name, &kind))) return false;  // missing: not removed
  if (!whole_tree) return NtSuccess(RemoveSubFolderIn(parent, name));
  return DeleteFolderTree(parent, name, delete_files);
}

NtStatus OpenDownloadFolder(std::u16string_view folder, bool create, FolderHandle* checked,
                            std::u16string* reason) {
  checked->Close();
  reason->clear();
  if (folder.empty()) {
    *reason = u"no folder given";
    return kStatusObjectNameInvalid;
  }
  if (create) MakeDownloadFolder(folder);
  FolderHandle handle;
  NtStatus status = OpenFolder(folder, &handle);
  if (status == kStatusStoppedOnSymlink) {
    *reason = u"it is a link";
  } else if (status == kStatusNotADirectory) {
    *reason = u"it is not a folder";
  } else if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound) {
    *reason = create ? u"it cannot be made" : u"it does not exist";
  } else if (!NtSuccess(status)) {
    *reason = u"it cannot be opened";
  } else {
    *reason = DownloadFolderRefusal(handle);
    if (!reason->empty()) status = kStatusAccessDenied;
  }
  if (NtSuccess(status)) *checked = std::move(handle);
  return status;
}

std::pair<std::u16string, std::u16string> SplitPath(std::u16string_view path) {
  size_t last = path.rfind(u'\\');
  if (last == std::u16string_view::npos) return {std::u16string(), std::u16string(path)};
  std::u16string folder = u"\\";
  folder.append(path.substr(0, last));
  return {std::move(folder), std::u16string(path.substr(last + 1))};
}

}  // namespace freshen
