/*
 * Carries out the staged-file operations with Win32 calls, and the rename of a held file with
 * NtSetInformationFile. OpenHeldFile stores the handle as an integer in the HeldFile, where -1 is
 * both the empty state and INVALID_HANDLE_VALUE. Reading and renaming use that same handle, so the
 * name the file was opened by plays no part after the open. The flushes and the whole-file write
 * open a short-lived handle of their own in a ScopedHandle.
 */
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "update/stage_io.h"

namespace freshen {

class HeldFileBackend {
 public:
  static intptr_t& Value(HeldFile* file) { return file->value_; }
  static HANDLE Handle(const HeldFile& file) { return reinterpret_cast<HANDLE>(file.value_); }
};

namespace {

// Negative once cast to the signed NTSTATUS, as error statuses are, so the test for status >= 0
// does not take it for success.
constexpr NTSTATUS kNotSameDevice = static_cast<NTSTATUS>(0xC00000D4u);
constexpr int kFileRenameInformation = 10;

// FILE_RENAME_INFORMATION as NtSetInformationFile takes it; winternl.h does not declare it.
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  // Counts bytes, not characters, and no terminator.
  ULONG FileNameLength;
  // The first element of a name that runs on past the struct into the rest of the buffer.
  WCHAR FileName[1];
};

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

struct ScopedHandle {
  HANDLE handle;
  explicit ScopedHandle(HANDLE h) : handle(h) {}
  ~ScopedHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool valid() const { return handle != INVALID_HANDLE_VALUE; }
};

// FlushFileBuffers needs a handle with write access. A file held by OpenHeldFile is shared for
// reading only, so this open fails while it is held: flush a staged file before holding it.
bool FlushOpened(std::u16string_view path, DWORD flags) {
  ScopedHandle h(CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return h.valid() && FlushFileBuffers(h.handle) != 0;
}

}  // namespace

HeldFile::~HeldFile() {
  if (value_ != -1) CloseHandle(reinterpret_cast<HANDLE>(value_));
}

bool OpenHeldFile(std::u16string_view path, HeldFile* file) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, which lets the attribute
  // check below see it and turn it away.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | DELETE | SYNCHRONIZE, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    return false;
  }
  // Closed only after the new handle has passed its checks, so a failure leaves file as it was.
  if (file->valid()) CloseHandle(HeldFileBackend::Handle(*file));
  HeldFileBackend::Value(file) = reinterpret_cast<intptr_t>(h);
  return true;
}

bool ReadHeldFile(const HeldFile& file, uint8_t* buffer, uint32_t length, uint32_t* got) {
  DWORD n = 0;
  if (!ReadFile(HeldFileBackend::Handle(file), buffer, length, &n, nullptr)) return false;
  *got = n;
  return true;
}

RenameOutcome RenameHeldFile(const HeldFile& file, std::u16string_view, std::u16string_view to) {
  // The native name takes no doubled backslash, "." or relative part, which the Win32 calls
  // would have resolved: the full path first.
  std::wstring target = Wide(to);
  // Without a buffer the call returns the size with the terminator, then with one the length
  // without it: for C:\a first 5, then 4. A second answer that is not smaller than the buffer
  // means that the path grew in between, and the rename fails.
  DWORD length = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
  if (length == 0) return RenameOutcome::kFailed;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(target.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return RenameOutcome::kFailed;
  full.resize(length);
  std::u16string name = u"\\??\\";
  name.append(full.begin(), full.end());
  // For C:\a the prefix makes 8 characters, so 16 bytes.
  size_t bytes = name.size() * sizeof(WCHAR);
  // The struct's size already covers FileName[1], so the buffer has a little more room than the
  // name needs.
  std::vector<uint8_t> buffer(sizeof(RenameInformation) + bytes);
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<ULONG>(bytes);
  memcpy(info->FileName, name.data(), bytes);
  IO_STATUS_BLOCK io = {};
  NTSTATUS status = NtSetInformationFile(
      HeldFileBackend::Handle(file), &io, info, static_cast<ULONG>(buffer.size()),
      static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  if (status >= 0) return RenameOutcome::kDone;
  return status == kNotSameDevice ? RenameOutcome::kOtherVolume : RenameOutcome::kFailed;
}

RenameOutcome RenamePath(std::u16string_view from, std::u16string_view to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return RenameOutcome::kDone;
  return GetLastError() == ERROR_NOT_SAME_DEVICE ? RenameOutcome::kOtherVolume
                                                 : RenameOutcome::kFailed;
}

bool FlushFile(std::u16string_view path) { return FlushOpened(path, FILE_ATTRIBUTE_NORMAL); }

bool FlushFolder(std::u16string_view folder) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  return FlushOpened(folder, FILE_FLAG_BACKUP_SEMANTICS);
}

bool IsRegularFile(std::u16string_view path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool WriteFileFlushed(std::u16string_view path, std::string_view bytes) {
  std::u16string temporary(path);
  temporary.append(u".new");
  // CREATE_NEW would fail on a leftover of an interrupted run.
  DeleteFileW(Wide(temporary).c_str());
  bool written = false;
  {
    // The inner block closes this handle before the rename, which a handle shared with nobody
    // would block.
    ScopedHandle h(CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return false;
    DWORD n = 0;
    // The cast cuts a size of 4 GiB or more, and comparing n with the full size then fails the
    // write: for 2^32 + 5 bytes, n is at most 5.
    written = WriteFile(h.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
              n == bytes.size() && FlushFileBuffers(h.handle);
  }
  if (!written || RenamePath(temporary, path) != RenameOutcome::kDone) {
    DeleteFileW(Wide(temporary).c_str());
    return false;
  }
  return true;
}

}  // namespace freshen
