/*
 * Carries out the file operations on Windows, with native ntdll calls to open, read and write
 * through handles and Win32 W functions for most work on paths. OpenFileFor yields the FileHandle
 * that the size, read and write functions need, and Close gives it back to the system. The handles
 * are synchronous, so a read or write has finished when its call returns. Handle functions report
 * an NTSTATUS, while those working on paths mostly answer with a bool, an enum or an empty string.
 */
#include <windows.h>
#include <winternl.h>

#include <string>

#include "base/core/status_win.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/system/folder_names.h"
#include "base/system/system.h"

// ntdll exports these two; winternl.h does not declare them.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                     PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID buffer,
                                     ULONG length, PLARGE_INTEGER byte_offset, PULONG key);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                      PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID buffer,
                                      ULONG length, PLARGE_INTEGER byte_offset, PULONG key);

namespace freshen {
namespace {

constexpr ACCESS_MASK kFileGenericRead = 0x120089;
// SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_DATA
constexpr ACCESS_MASK kHashAccess = 0x100081;
constexpr ULONG kShareRead = 1;
// Neither share mode includes delete sharing, so a file opened here can be neither deleted nor
// renamed by others until the handle is closed.
constexpr ULONG kShareReadWrite = 3;
constexpr ULONG kFileOpen = 1;
// FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE
constexpr ULONG kSynchronousNonDirectory = 0x60;
// Four units of prefix, up to 255 of path and the terminator: 4 + 255 + 1 = 260. A longer limit in
// CheckFilePath needs a larger buffer here.
constexpr size_t kNativeNameBuffer = 260;

HANDLE AsHandle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.value()); }

// A NUL-terminated copy for the W functions; empty when the path holds a NUL, which the system
// would take as its end.
bool TerminatedPath(std::u16string_view path, std::wstring* out) {
  if (path.find(u'\0') != std::u16string_view::npos) return false;
  out->assign(path.begin(), path.end());
  return true;
}

// Search handles must be closed with FindClose, not CloseHandle. Build this only around a handle
// already checked against INVALID_HANDLE_VALUE.
struct FindCloser {
  HANDLE h;
  ~FindCloser() { FindClose(h); }
};

}  // namespace

void FileHandle::Close() {
  // release() gives up the value before it is closed, so a second Close finds nothing valid and
  // does nothing.
  if (valid()) NtClose(reinterpret_cast<HANDLE>(release()));
}

// The caller's handle is emptied before anything can fail, so it is valid only after success.
NtStatus OpenFileFor(std::u16string_view path, FileOpenPurpose purpose, FileHandle* file) {
  *file = FileHandle();
  NtStatus status = CheckFilePath(path);
  if (!NtSuccess(status)) return status;
  // "\??\" + path + terminator: CheckFilePath keeps it within the buffer.
  wchar_t name_buffer[kNativeNameBuffer];
  // The native call does not tidy the path as Win32 would: it resolves no relative paths and turns
  // no slashes into backslashes. The path must therefore be absolute and use backslashes.
  const wchar_t prefix[] = L"\\??\\";
  size_t n = 0;
  for (const wchar_t* p = prefix; *p != 0; ++p) name_buffer[n++] = *p;
  for (char16_t c : path) name_buffer[n++] = static_cast<wchar_t>(c);
  name_buffer[n] = 0;
  UNICODE_STRING name;
  // name only points into name_buffer, which therefore has to live until NtCreateFile returns.
  RtlInitUnicodeString(&name, name_buffer);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);

  ACCESS_MASK access = kFileGenericRead;
  ULONG share = kShareRead;
  const ULONG disposition = kFileOpen;
  switch (purpose) {
    case FileOpenPurpose::kReadWhole:
      break;
    case FileOpenPurpose::kWriteWhole:
      return kStatusInvalidParameter;
    case FileOpenPurpose::kHash:
      // Hashing lets others keep the file open for writing, whereas kReadWhole fails with a
      // sharing violation when someone has it open for writing.
      access = kHashAccess;
      share = kShareReadWrite;
      break;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  IO_STATUS_BLOCK io = {};
  // The disposition opens existing files only, and the non-directory flag makes a folder fail.
  // Synchronous handles need SYNCHRONIZE in the access mask, so it must stay in both masks.
  status = NtCreateFile(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, kSynchronousNonDirectory, nullptr, 0);
  if (!NtSuccess(status)) return status;
  *file = FileHandle(reinterpret_cast<intptr_t>(handle));
  return status;
}

NtStatus GetOpenFileSize(const FileHandle& file, uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(file), &value)) return StatusFromWin32Error(GetLastError());
  *size = static_cast<uint64_t>(value.QuadPart);
  return kStatusSuccess;
}

NtStatus ReadFromFile(const FileHandle& file, uint8_t* buffer, uint32_t length,
                      uint32_t* delivered) {
  IO_STATUS_BLOCK io = {};
  // The null offset means the current file position, so repeated calls read on from each other. A
  // read that starts at the end of the file fails with an end-of-file status instead of succeeding
  // with 0 bytes.
  NTSTATUS status =
      NtReadFile(AsHandle(file), nullptr, nullptr, nullptr, &io, buffer, length, nullptr, nullptr);
  *delivered = NtSuccess(status) ? static_cast<uint32_t>(io.Information) : 0;
  return status;
}

NtStatus WriteToFile(const FileHandle& file, const uint8_t* data, uint32_t length,
                     uint32_t* written) {
  IO_STATUS_BLOCK io = {};
  // The parameter is not const, but the call only reads from the buffer, hence the cast. It writes
  // at the current file position.
  NTSTATUS status = NtWriteFile(AsHandle(file), nullptr, nullptr, nullptr, &io,
                                const_cast<uint8_t*>(data), length, nullptr, nullptr);
  *written = NtSuccess(status) ? static_cast<uint32_t>(io.Information) : 0;
  return status;
}

CreateFolderResult CreateFolder(std::u16string_view path) {
  std::wstring p;
  if (!TerminatedPath(path, &p)) return CreateFolderResult::kFailed;
  if (CreateDirectoryW(p.c_str(), nullptr)) return CreateFolderResult::kCreated;
  // A plain file of that name gives the same error, so kAlreadyExists does not prove that a folder
  // is there.
  return GetLastError() == ERROR_ALREADY_EXISTS ? CreateFolderResult::kAlreadyExists
                                                : CreateFolderResult::kFailed;
}

bool DeleteOneFile(std::u16string_view path) {
  std::wstring p;
  return TerminatedPath(path, &p) && DeleteFileW(p.c_str()) != 0;
}

bool RemoveFolder(std::u16string_view path) {
  std::wstring p;
  // RemoveDirectoryW removes empty folders only, so the content has to go first.
  return TerminatedPath(path, &p) && RemoveDirectoryW(p.c_str()) != 0;
}

PathPresence GetPathPresence(std::u16string_view path) {
  std::wstring p;
  if (!TerminatedPath(path, &p)) return PathPresence::kUnknown;
  if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return PathPresence::kPresent;
  // Only a missing last component counts as not found. A missing folder on the way gives a
  // different error and ends up as kUnknown.
  return GetLastError() == ERROR_FILE_NOT_FOUND ? PathPresence::kFileNotFound
                                                : PathPresence::kUnknown;
}

bool EnumerateFolder(
    std::u16string_view folder,
    const std::function<void(std::u16string_view name, uint32_t attributes)>& each) {
  std::wstring pattern;
  if (!TerminatedPath(folder, &pattern)) return false;
  // The folder must end in a backslash: "C:\x\" becomes "C:\x\*", but "C:\x" would become "C:\x*"
  // and list its siblings.
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindCloser closer{find};
  do {
    // The name points into data, which the next step overwrites, so the callback must copy what it
    // keeps. It is also given "." and "..".
    each(std::u16string_view(reinterpret_cast<const char16_t*>(data.cFileName)),
         data.dwFileAttributes);
  } while (FindNextFileW(find, &data));
  // The loop ends both at the last entry and on an error; only the error code tells a full listing
  // from a broken one.
  return GetLastError() == ERROR_NO_MORE_FILES;
}

std::u16string GetUpdaterTempDir() {
  wchar_t buffer[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::u16string();  // failed, or needs a bigger buffer
  const std::u16string_view name = GetProductFolderNames().updater;
  // Without a name the path would be the shared Temp folder itself.
  if (name.empty()) return std::u16string();
  std::u16string path(reinterpret_cast<const char16_t*>(buffer), n);
  path.append(u"\\Temp\\").append(name);
  return path;
}

bool IsSameFolder(std::u16string_view a, std::u16string_view b) {
  std::u16string x = GetAbsolutePath(a), y = GetAbsolutePath(b);
  while (x.size() > 3 && x.back() == u'\\') x.pop_back();
  while (y.size() > 3 && y.back() == u'\\') y.pop_back();
  // Two failed lookups would otherwise compare as equal.
  if (x.empty() || y.empty()) return false;
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(x.c_str()),
                              static_cast<int>(x.size()),
                              reinterpret_cast<const wchar_t*>(y.c_str()),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

void MakeDownloadFolder(std::u16string_view folder) {
  std::wstring path;
  // Makes the last level only and drops the result, so a failure shows up when the folder is
  // opened.
  if (TerminatedPath(folder, &path)) CreateDirectoryW(path.c_str(), nullptr);
}

// The user's own temporary folder is writable by the user's unelevated programs by design;
// the folder layer, not a refusal, keeps the elevated run safe there.
std::u16string DownloadFolderRefusal(const FolderHandle&) { return std::u16string(); }

std::u16string DefaultDownloadFolder(std::u16string_view temp_folder) {
  const std::u16string_view name = GetProductFolderNames().updater;
  if (name.empty()) return std::u16string();
  // temp_folder must end in a backslash, because the name is appended directly.
  std::u16string folder(temp_folder);
  folder.append(name);
  return folder;
}

}  // namespace freshen
