#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/scoped_handle_win.h"
#include "base/core/status_win.h"
#include "base/files/files_at.h"
#include "base/files/private_folder_win.h"
#include "base/system/system.h"
#include "base/text/wide_win.h"

// Not declared by every winternl.h; exported by ntdll.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io, PVOID buffer,
                                               ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN return_single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

namespace freshen {
namespace {

// FileRenameInformation and FileDispositionInformation of FILE_INFORMATION_CLASS (the SDK's
// winternl.h names only the first class).
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
// A query's buffer too small for all of its answer (a warning: the fixed part is filled).
constexpr NtStatus kStatusBufferOverflow = static_cast<NtStatus>(0x80000005u);

constexpr ACCESS_MASK kFileGenericRead = 0x120089;
constexpr ACCESS_MASK kFileGenericWrite = 0x120116;
// SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_DATA, as OpenFileFor's kHash.
constexpr ACCESS_MASK kHashAccess = 0x100081;
// A folder handle lists the folder, shows its security and is the root of opens inside it;
// entries are made and deleted through handles of their own. No write or delete access: a
// long-lived handle holding those would make every other open of the folder that does not
// share writing fail (FindFirstFileW's, for one, with a sharing violation).
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kSynchronous = FILE_SYNCHRONOUS_IO_NONALERT;

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
HANDLE AsHandle(const FolderHandle& folder) { return AsHandle(folder.value()); }
HANDLE AsHandle(const FileHandle& file) { return AsHandle(file.value()); }

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                              static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// FileNameInfo of the handle: the path on its volume, "\dir\name".
bool QueryName(HANDLE h, std::u16string* name) {
  std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + 1024 * sizeof(WCHAR));
  for (;;) {
    if (GetFileInformationByHandleEx(h, FileNameInfo, buffer.data(),
                                     static_cast<DWORD>(buffer.size()))) {
      break;
    }
    if (GetLastError() != ERROR_MORE_DATA || buffer.size() > 70000) return false;
    buffer.resize(buffer.size() * 2);
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  name->assign(reinterpret_cast<const char16_t*>(info->FileName),
               info->FileNameLength / sizeof(WCHAR));
  return true;
}

bool QueryAttributes(HANDLE h, DWORD* attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) return false;
  *attributes = tag.FileAttributes;
  return true;
}

std::u16string ChildName(const FolderHandle& parent, std::u16string_view name) {
  std::u16string expected = parent.native_name();
  if (expected.empty() || expected.back() != u'\\') expected.push_back(u'\\');
  expected.append(name);
  return expected;
}

// The file ID of an open handle (FileInternalInformation), which a folder's listing gives as
// FileId for the same object.
bool QueryFileId(HANDLE h, int64_t* id) {
  LARGE_INTEGER index = {};
  IO_STATUS_BLOCK io = {};
  if (!NtSuccess(
          NtQueryInformationFile(h, &io, &index, sizeof(index),
                                 static_cast<FILE_INFORMATION_CLASS>(kFileInternalInformation))))
    return false;
  *id = index.QuadPart;
  return true;
}

// What the folder lists for name: one entry, asked for with the name as the pattern on a fresh
// handle of the folder (an empty name relative to it), since a listing handle keeps the pattern
// of its first query. False when the folder lists nothing of that name or the name holds a
// wildcard (no Windows name does; a pattern could match another entry).
bool LookUpEntry(HANDLE folder, std::u16string_view name, int64_t* id, DWORD* attributes) {
  if (name.empty() || name.size() > 255 ||
      name.find_first_of(u"*?<>\"") != std::u16string_view::npos)
    return false;
  UNICODE_STRING empty = {0, 0, nullptr};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &empty, 0, folder, nullptr);
  IO_STATUS_BLOCK io = {};
  ScopedHandle listing;
  if (!NtSuccess(NtCreateFile(listing.Receive(), FILE_LIST_DIRECTORY | SYNCHRONIZE, &object, &io,
                              nullptr, 0, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE | kSynchronous,
                              nullptr, 0))) {
    listing.release();  // nothing was opened
    return false;
  }
  std::wstring text(name.begin(), name.end());
  UNICODE_STRING pattern;
  pattern.Buffer = text.data();
  pattern.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  alignas(8) BYTE buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 256 * sizeof(WCHAR)];
  NtStatus status =
      NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof(buffer),
                           static_cast<FILE_INFORMATION_CLASS>(kFileIdBothDirectoryInformation),
                           /*ReturnSingleEntry=*/TRUE, &pattern, /*RestartScan=*/TRUE);
  if (!NtSuccess(status)) return false;
  const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  std::u16string_view listed(reinterpret_cast<const char16_t*>(info->FileName),
                             info->FileNameLength / sizeof(WCHAR));
  std::u16string_view short_name(reinterpret_cast<const char16_t*>(info->ShortName),
                                 info->ShortNameLength / sizeof(WCHAR));
  // A path's last component may be given in its short (8.3) form.
  if (!SameNameIgnoringCase(listed, name) && !SameNameIgnoringCase(short_name, name)) return false;
  *id = info->FileId.QuadPart;
  *attributes = info->FileAttributes;
  return true;
}

// True when the open handle h is the very object that folder lists for name, and the listing
// shows no reparse point there. Wine opens through a link whatever FILE_OPEN_REPARSE_POINT
// says, and lists the link with its target's ID and the reparse attribute: the name of the
// handle alone would pass when the folder was renamed away and a decoy put at its old name.
bool IsListedWithId(int64_t opened, HANDLE folder, std::u16string_view name) {
  int64_t listed = 0;
  DWORD attributes = 0;
  return LookUpEntry(folder, name, &listed, &attributes) && opened == listed &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsListedAs(HANDLE h, HANDLE folder, std::u16string_view name) {
  int64_t opened = 0;
  return QueryFileId(h, &opened) && IsListedWithId(opened, folder, name);
}

// What a handle opened inside parent really is. kItself: the entry, not a reparse point.
// kReparsePoint: the link itself (Windows honoured FILE_OPEN_REPARSE_POINT). kFollowed: a
// handle of something else, as Wine gives for a link it followed: never to be used.
enum class Opened { kItself, kReparsePoint, kFollowed };

Opened CheckOpened(HANDLE h, const FolderHandle& parent, std::u16string_view name,
                   DWORD* attributes) {
  if (!QueryAttributes(h, attributes)) return Opened::kFollowed;
  std::u16string actual;
  if (!QueryName(h, &actual) || !SameNameIgnoringCase(actual, ChildName(parent, name)))
    return Opened::kFollowed;
  if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Opened::kReparsePoint;
  return IsListedAs(h, AsHandle(parent), name) ? Opened::kItself : Opened::kFollowed;
}

// NtCreateFile of name relative to parent, never following a reparse point at name.
NtStatus OpenRelative(const FolderHandle& parent, std::u16string_view name, ACCESS_MASK access,
                      ULONG share, ULONG disposition, ULONG options, void* security, HANDLE* out) {
  *out = INVALID_HANDLE_VALUE;
  if (!IsPlainEntryName(name) || name.size() > 32767 / 2) return kStatusObjectNameInvalid;
  std::wstring text(name.begin(), name.end());
  UNICODE_STRING native;
  native.Buffer = text.data();
  native.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  native.MaximumLength = native.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &native, OBJ_CASE_INSENSITIVE, AsHandle(parent),
                             security);
  IO_STATUS_BLOCK io = {};
  return NtCreateFile(out, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                      disposition, options | kSynchronous | FILE_OPEN_REPARSE_POINT, nullptr, 0);
}

// Opens name in parent and checks it; a followed link (Wine) or, unless links are taken, a
// link itself gives kStatusStoppedOnSymlink.
NtStatus OpenChecked(const FolderHandle& parent, std::u16string_view name, ACCESS_MASK access,
                     ULONG share, ULONG options, bool take_link, ScopedHandle* handle,
                     DWORD* attributes) {
  NtStatus status =
      OpenRelative(parent, name, access, share, FILE_OPEN, options, nullptr, handle->Receive());
  if (!NtSuccess(status)) {
    handle->release();  // nothing was opened
    return status;
  }
  Opened opened = CheckOpened(handle->get(), parent, name, attributes);
  if (opened == Opened::kFollowed || (opened == Opened::kReparsePoint && !take_link))
    return kStatusStoppedOnSymlink;
  return kStatusSuccess;
}

NtStatus SetDisposition(HANDLE h) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition)))
    return StatusFromWin32Error(GetLastError());
  return kStatusSuccess;
}

NtStatus RenameHandle(HANDLE h, const FolderHandle& to, std::u16string_view new_name,
                      bool replace) {
  if (!IsPlainEntryName(new_name)) return kStatusObjectNameInvalid;
  const size_t bytes = new_name.size() * sizeof(WCHAR);
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = AsHandle(to);
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, new_name.data(), bytes);
  IO_STATUS_BLOCK io = {};
  // NtSetInformationFile, not SetFileInformationByHandle(FileRenameInfo): Wine 8 refuses a
  // RootDirectory in the latter (error 87).
  return NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                              static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
}

// The path less its drive ("C:"), as FileNameInfo names it.
std::u16string WithoutDrive(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') path.remove_prefix(2);
  std::u16string rest(path);
  while (rest.size() > 1 && rest.back() == u'\\') rest.pop_back();
  return rest;
}

// The folder at the absolute form of given (a relative path, such as a /temp: value, is taken
// from the working folder, as the W functions do), opened with NtCreateFile and these extra
// options; *absolute gets that form.
NtStatus OpenFolderByPath(std::u16string_view given, ULONG options, std::u16string* absolute,
                          ScopedHandle* handle) {
  *absolute =
      given.find(u'\0') == std::u16string_view::npos ? GetAbsolutePath(given) : std::u16string();
  std::u16string_view path = *absolute;
  if (path.size() < 3 || path.find(u'\0') != std::u16string_view::npos || path.size() > 32000)
    return kStatusObjectNameInvalid;
  std::wstring text = L"\\??\\";
  text.append(path.begin(), path.end());
  UNICODE_STRING native;
  RtlInitUnicodeString(&native, text.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &native, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io = {};
  NtStatus status = NtCreateFile(handle->Receive(), kFolderAccess, &attributes, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | kSynchronous | options, nullptr, 0);
  if (!NtSuccess(status)) handle->release();  // nothing was opened
  return status;
}

}  // namespace

void FolderHandle::Close() {
  if (!valid()) return;
  NtClose(AsHandle(value_));
  value_ = FileHandle::kInvalidValue;
}

NtStatus OpenFolder(std::u16string_view given, FolderHandle* folder) {
  folder->Close();
  std::u16string absolute;
  ScopedHandle handle;
  NtStatus status = OpenFolderByPath(given, FILE_OPEN_REPARSE_POINT, &absolute, &handle);
  if (!NtSuccess(status)) return status;
  std::u16string_view path = absolute;
  DWORD found = 0;
  std::u16string name;
  if (!QueryAttributes(handle.get(), &found) || !QueryName(handle.get(), &name))
    return StatusFromWin32Error(GetLastError());
  std::u16string own(path);
  while (own.size() > 3 && own.back() == u'\\') own.pop_back();
  // A drive's root ("X:\") is taken as opened by its path: a volume's root carries no reparse
  // point, and the drive letters an elevated program sees are the system's, not the user's.
  // Under Wine a drive is a Unix link (Z: to "/"), which the checks below would refuse.
  if (own.size() == 3 && own[1] == u':' && own[2] == u'\\') {
    folder->Reset(reinterpret_cast<intptr_t>(handle.release()), std::move(own), std::move(name));
    return kStatusSuccess;
  }
  if (found & FILE_ATTRIBUTE_REPARSE_POINT) return kStatusStoppedOnSymlink;
  if (!SameNameIgnoringCase(name, WithoutDrive(own))) {
    // The path may hold short (8.3) names, which FileNameInfo gives in their long form.
    std::wstring wide(own.begin(), own.end());
    std::wstring long_form(32768, L'\0');
    DWORD n = GetLongPathNameW(wide.c_str(), long_form.data(), 32768);
    long_form.resize(n < 32768 ? n : 0);
    std::u16string long_path(long_form.begin(), long_form.end());
    if (long_path.empty() || !SameNameIgnoringCase(name, WithoutDrive(long_path)))
      return kStatusStoppedOnSymlink;  // a followed link or junction (how Wine shows one)
  }
  // The folder's own identity: the object its parent lists at its name, no reparse point there.
  if (size_t slash = own.rfind(u'\\'); own.size() > 3 && slash != std::u16string::npos) {
    std::u16string parent_absolute;
    ScopedHandle parent;
    std::u16string parent_path = own.substr(0, slash < 3 ? 3 : slash);
    if (!NtSuccess(OpenFolderByPath(parent_path, 0, &parent_absolute, &parent)) ||
        !IsListedAs(handle.get(), parent.get(), std::u16string_view(own).substr(slash + 1)))
      return kStatusStoppedOnSymlink;
  }
  folder->Reset(reinterpret_cast<intptr_t>(handle.release()), std::move(own), std::move(name));
  return kStatusSuccess;
}

NtStatus OpenSubFolder(const FolderHandle& parent, std::u16string_view name, FolderHandle* folder) {
  folder->Close();
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status = OpenChecked(parent, name, kFolderAccess, kShareAll, FILE_DIRECTORY_FILE,
                                /*take_link=*/false, &handle, &attributes);
  if (status == kStatusNotADirectory) {
    // A link to a file opened as itself is no folder either; say which it is.
    EntryKind kind;
    if (NtSuccess(ExamineEntryIn(parent, name, &kind)) && kind == EntryKind::kLink)
      return kStatusStoppedOnSymlink;
  }
  if (!NtSuccess(status)) return status;
  // Wine opens a FIFO even as a folder; without the folder attribute it is none.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return kStatusNotADirectory;
  std::u16string native_name = ChildName(parent, name);
  std::u16string path = parent.path() + u"\\" + std::u16string(name);
  folder->Reset(reinterpret_cast<intptr_t>(handle.release()), std::move(path),
                std::move(native_name));
  return kStatusSuccess;
}

NtStatus CreateSubFolder(const FolderHandle& parent, std::u16string_view name,
                         FolderProtection protection, FolderHandle* folder) {
  folder->Close();
  PrivateFolderSecurity security;
  void* descriptor = nullptr;
  if (protection == FolderProtection::kPrivate) {
    if (!security.ok()) return kStatusUnsuccessful;
    descriptor = security.attributes()->lpSecurityDescriptor;
  }
  ScopedHandle handle;
  NtStatus status = OpenRelative(parent, name, kFolderAccess | DELETE, kShareAll, FILE_CREATE,
                                 FILE_DIRECTORY_FILE, descriptor, handle.Receive());
  if (!NtSuccess(status)) {
    handle.release();  // nothing was opened
    return status;
  }
  DWORD attributes = 0;
  if (CheckOpened(handle.get(), parent, name, &attributes) != Opened::kItself) {
    // Made somewhere else than asked (a link followed): the new, empty folder is ours to undo.
    SetDisposition(handle.get());
    return kStatusStoppedOnSymlink;
  }
  // The folder is kept open without the delete access it was made with (and checked again).
  handle.Close();
  return OpenSubFolder(parent, name, folder);
}

NtStatus OpenFileIn(const FolderHandle& parent, std::u16string_view name, FileOpenPurpose purpose,
                    FileHandle* file) {
  *file = FileHandle();
  ACCESS_MASK access = kFileGenericRead;
  ULONG share = FILE_SHARE_READ;
  switch (purpose) {
    case FileOpenPurpose::kReadWhole:
      break;
    case FileOpenPurpose::kHash:
      access = kHashAccess;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case FileOpenPurpose::kWriteWhole:
      return kStatusInvalidParameter;
  }
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status = OpenChecked(parent, name, access, share, FILE_NON_DIRECTORY_FILE,
                                /*take_link=*/false, &handle, &attributes);
  if (!NtSuccess(status)) return status;
  *file = FileHandle(reinterpret_cast<intptr_t>(handle.release()));
  return kStatusSuccess;
}

NtStatus OpenFileToMoveIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  *file = FileHandle();
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status = OpenChecked(parent, name, kFileGenericRead | DELETE, FILE_SHARE_READ,
                                FILE_NON_DIRECTORY_FILE, /*take_link=*/false, &handle, &attributes);
  if (!NtSuccess(status)) return status;
  *file = FileHandle(reinterpret_cast<intptr_t>(handle.release()));
  return kStatusSuccess;
}

NtStatus FlushFileIn(const FolderHandle& parent, std::u16string_view name) {
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status = OpenChecked(parent, name, kFileGenericWrite, kShareAll, FILE_NON_DIRECTORY_FILE,
                                /*take_link=*/false, &handle, &attributes);
  if (!NtSuccess(status)) return status;
  return FlushFileBuffers(handle.get()) ? kStatusSuccess : StatusFromWin32Error(GetLastError());
}

namespace {

// Makes the file name in parent (FILE_CREATE only: never FILE_OVERWRITE_IF or FILE_SUPERSEDE,
// which would write through whatever is at the name) and checks that it is itself.
NtStatus CreateFileIn(const FolderHandle& parent, std::u16string_view name, ACCESS_MASK access,
                      ULONG share, void* security_descriptor, FileHandle* file) {
  *file = FileHandle();
  ScopedHandle handle;
  NtStatus status = OpenRelative(parent, name, access, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                                 security_descriptor, handle.Receive());
  if (!NtSuccess(status)) {
    handle.release();  // nothing was opened
    return status;
  }
  DWORD attributes = 0;
  if (CheckOpened(handle.get(), parent, name, &attributes) != Opened::kItself) {
    SetDisposition(handle.get());  // made through a link: the new, empty file is ours to undo
    return kStatusStoppedOnSymlink;
  }
  *file = FileHandle(reinterpret_cast<intptr_t>(handle.release()));
  return kStatusSuccess;
}

}  // namespace

NtStatus NewFileIn(const FolderHandle& parent, std::u16string_view name, bool, FileHandle* file) {
  return CreateFileIn(parent, name, kFileGenericWrite | DELETE, 0, nullptr, file);
}

NtStatus NewFileToWriteIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  return NewFileIn(parent, name, false, file);
}

NtStatus NewPrivateFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  *file = FileHandle();
  PrivateFolderSecurity security;
  if (!security.ok()) return kStatusUnsuccessful;
  return CreateFileIn(parent, name, FILE_GENERIC_READ | kFileGenericWrite | DELETE, FILE_SHARE_READ,
                      security.attributes()->lpSecurityDescriptor, file);
}

NtStatus ExamineEntryIn(const FolderHandle& parent, std::u16string_view name, EntryKind* kind) {
  ScopedHandle handle;
  NtStatus status = OpenRelative(parent, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                 FILE_OPEN, 0, nullptr, handle.Receive());
  if (!NtSuccess(status)) {
    handle.release();  // nothing was opened
    return status;
  }
  DWORD attributes = 0;
  Opened opened = CheckOpened(handle.get(), parent, name, &attributes);
  if (opened != Opened::kItself) {
    *kind = EntryKind::kLink;
  } else {
    *kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder : EntryKind::kFile;
  }
  return kStatusSuccess;
}

NtStatus DeleteEntryIn(const FolderHandle& parent, std::u16string_view name, bool allow_link) {
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status = OpenChecked(parent, name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                kShareAll, 0, allow_link, &handle, &attributes);
  if (!NtSuccess(status)) return status;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!link && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kStatusFileIsADirectory;
  return SetDisposition(handle.get());
}

NtStatus RemoveSubFolderIn(const FolderHandle& parent, std::u16string_view name) {
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status =
      OpenChecked(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                  kShareAll, FILE_DIRECTORY_FILE, /*take_link=*/false, &handle, &attributes);
  if (!NtSuccess(status)) return status;
  return SetDisposition(handle.get());
}

NtStatus ListFolder(const FolderHandle& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::vector<FolderEntry> found;
  alignas(8) static thread_local BYTE buffer[64 * 1024];
  // The first call starts the listing from its beginning, whatever this handle listed before.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(AsHandle(folder), kind, buffer, sizeof(buffer))) {
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      if (kind == FileIdBothDirectoryRestartInfo && error == ERROR_INVALID_PARAMETER) {
        kind = FileIdBothDirectoryInfo;  // a system without the restart class
        continue;
      }
      return StatusFromWin32Error(error);
    }
    kind = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      std::u16string name(reinterpret_cast<const char16_t*>(info->FileName),
                          info->FileNameLength / sizeof(WCHAR));
      if (name != u"." && name != u"..") {
        if (name.find(u'\\') != std::u16string::npos) return kStatusObjectNameInvalid;
        EntryKind entry_kind = EntryKind::kFile;
        if (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          entry_kind = EntryKind::kLink;
        } else if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          entry_kind = EntryKind::kFolder;
        }
        found.push_back({std::move(name), entry_kind});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  *entries = std::move(found);
  return kStatusSuccess;
}

NtStatus RenameEntry(const FolderHandle& from, std::u16string_view name, const FolderHandle& to,
                     std::u16string_view new_name, bool replace) {
  if (!IsPlainEntryName(new_name)) return kStatusObjectNameInvalid;
  ScopedHandle handle;
  NtStatus status = OpenRelative(from, name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                 FILE_OPEN, 0, nullptr, handle.Receive());
  if (!NtSuccess(status)) {
    handle.release();  // nothing was opened
    return status;
  }
  DWORD attributes = 0;
  // A handle that Wine opened through a link is the target's: renamed, it would move the
  // target (MoveFileExW does the same there). Such a link stays where it is.
  if (CheckOpened(handle.get(), from, name, &attributes) == Opened::kFollowed)
    return kStatusStoppedOnSymlink;
  return RenameHandle(handle.get(), to, new_name, replace);
}

NtStatus RenameOpenFile(const FileHandle& file, const FolderHandle& to,
                        std::u16string_view new_name, bool replace) {
  if (!file.valid()) return kStatusInvalidHandle;
  return RenameHandle(AsHandle(file), to, new_name, replace);
}

NtStatus OpenFolderFollowingLinks(std::u16string_view given, FolderHandle* folder) {
  folder->Close();
  std::u16string absolute;
  ScopedHandle handle;
  NtStatus status = OpenFolderByPath(given, 0, &absolute, &handle);
  if (!NtSuccess(status)) return status;
  std::u16string name;
  if (!QueryName(handle.get(), &name)) return StatusFromWin32Error(GetLastError());
  while (absolute.size() > 3 && absolute.back() == u'\\') absolute.pop_back();
  folder->Reset(reinterpret_cast<intptr_t>(handle.release()), std::move(absolute), std::move(name));
  return kStatusSuccess;
}

NtStatus ListFolderQuickly(const FolderHandle& folder, std::vector<FolderEntry>* entries) {
  // The directory information already carries each entry's attributes.
  return ListFolder(folder, entries);
}

NtStatus OpenFileToReadIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file,
                          uint64_t* size) {
  *file = FileHandle();
  *size = 0;
  ScopedHandle handle;
  NtStatus status =
      OpenRelative(parent, name, kHashAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, nullptr, handle.Receive());
  if (!NtSuccess(status)) {
    handle.release();  // nothing was opened
    return status;
  }
  // One query for what OpenChecked asks in two (the attributes and the name) and for the size.
  // On the stack for the names of a usual path; a longer name takes a heap buffer.
  alignas(8) BYTE local[4096];
  std::vector<BYTE> heap;
  BYTE* buffer = local;
  ULONG length = sizeof(local);
  IO_STATUS_BLOCK io = {};
  for (;;) {
    status = NtQueryInformationFile(handle.get(), &io, buffer, length, FileAllInformation);
    if (status != kStatusBufferOverflow || length > 140000) break;
    heap.resize(length * 2);
    buffer = heap.data();
    length = static_cast<ULONG>(heap.size());
  }
  if (!NtSuccess(status)) return kStatusStoppedOnSymlink;  // unchecked: never used
  const auto* info = reinterpret_cast<const FILE_ALL_INFORMATION*>(buffer);
  if (info->BasicInformation.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return kStatusStoppedOnSymlink;
  std::u16string_view actual(reinterpret_cast<const char16_t*>(info->NameInformation.FileName),
                             info->NameInformation.FileNameLength / sizeof(WCHAR));
  // Wine 8 ignores FILE_OPEN_REPARSE_POINT and names a followed link's handle by its target.
  if (!SameNameIgnoringCase(actual, ChildName(parent, name)) ||
      !IsListedWithId(info->InternalInformation.IndexNumber.QuadPart, AsHandle(parent), name))
    return kStatusStoppedOnSymlink;
  if (info->StandardInformation.Directory) return kStatusFileIsADirectory;
  *size = static_cast<uint64_t>(info->StandardInformation.EndOfFile.QuadPart);
  *file = FileHandle(reinterpret_cast<intptr_t>(handle.release()));
  return kStatusSuccess;
}

NtStatus ReadSomeFromFile(const FileHandle& file, uint8_t* buffer, uint32_t length,
                          uint32_t* delivered) {
  *delivered = 0;
  if (!file.valid()) return kStatusInvalidHandle;
  // A synchronous handle: ReadFile fills the buffer unless the end comes first, where it
  // succeeds with no bytes.
  DWORD got = 0;
  if (!ReadFile(AsHandle(file), buffer, length, &got, nullptr))
    return StatusFromWin32Error(GetLastError());
  if (got == 0 && length > 0) return kStatusEndOfFile;
  *delivered = got;
  return kStatusSuccess;
}

NtStatus OpenLockFileIn(const FolderHandle& parent, std::u16string_view name, FileHandle* file) {
  *file = FileHandle();
  constexpr ACCESS_MASK kAccess = kFileGenericRead | kFileGenericWrite | DELETE;
  // An existing file first; a new one only with FILE_CREATE, which no entry at the name (a
  // dangling link included) lets through. A second try covers one made meanwhile.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ScopedHandle handle;
    DWORD attributes = 0;
    NtStatus status = OpenChecked(parent, name, kAccess, 0, FILE_NON_DIRECTORY_FILE,
                                  /*take_link=*/false, &handle, &attributes);
    if (NtSuccess(status)) {
      *file = FileHandle(reinterpret_cast<intptr_t>(handle.release()));
      return kStatusSuccess;
    }
    if (status != kStatusObjectNameNotFound) return status;
    status = NewFileIn(parent, name, false, file);
    if (status != kStatusObjectNameCollision) return status;
  }
  return kStatusSharingViolation;
}

NtStatus DeleteOpenFile(const FileHandle& file) {
  if (!file.valid()) return kStatusInvalidHandle;
  return SetDisposition(AsHandle(file));
}

NtStatus ClearReadOnlyIn(const FolderHandle& parent, std::u16string_view name) {
  ScopedHandle handle;
  DWORD attributes = 0;
  NtStatus status =
      OpenChecked(parent, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                  kShareAll, 0, /*take_link=*/false, &handle, &attributes);
  if (!NtSuccess(status)) return status;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return kStatusSuccess;
  FILE_BASIC_INFO basic = {};
  if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof(basic)))
    return StatusFromWin32Error(GetLastError());
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the file's times as they are.
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof(basic)))
    return StatusFromWin32Error(GetLastError());
  return kStatusSuccess;
}

NtStatus QueryFolderIdentity(const FolderHandle& folder, std::u16string* identity) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(AsHandle(folder), &info))
    return StatusFromWin32Error(GetLastError());
  std::string text =
      std::to_string(info.dwVolumeSerialNumber) + ":" +
      std::to_string((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  identity->assign(text.begin(), text.end());
  return kStatusSuccess;
}

NtStatus QueryFileIdentity(const FileHandle& file, std::u16string* identity) {
  if (!file.valid()) return kStatusInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(AsHandle(file), &info))
    return StatusFromWin32Error(GetLastError());
  auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
  std::string text =
      std::to_string(info.dwVolumeSerialNumber) + ":" +
      std::to_string(wide(info.nFileIndexHigh, info.nFileIndexLow)) + ":" +
      std::to_string(wide(info.nFileSizeHigh, info.nFileSizeLow)) + ":" +
      std::to_string(wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  identity->assign(text.begin(), text.end());
  return kStatusSuccess;
}

NtStatus FlushFile(const FileHandle& file) {
  if (!file.valid()) return kStatusInvalidHandle;
  return FlushFileBuffers(AsHandle(file)) ? kStatusSuccess : StatusFromWin32Error(GetLastError());
}

NtStatus FlushFolder(const FolderHandle& folder) {
  if (!folder.valid()) return kStatusInvalidHandle;
  // FlushFileBuffers on a folder needs a handle with write access: a second handle of the same
  // folder (an empty name relative to it), held only for the flush.
  UNICODE_STRING empty = {0, 0, nullptr};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &empty, 0, AsHandle(folder), nullptr);
  IO_STATUS_BLOCK io = {};
  ScopedHandle handle;
  NtStatus status =
      NtCreateFile(handle.Receive(), FILE_WRITE_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                   kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE | kSynchronous, nullptr, 0);
  if (!NtSuccess(status)) {
    handle.release();  // nothing was opened
    return status;
  }
  return FlushFileBuffers(handle.get()) ? kStatusSuccess : StatusFromWin32Error(GetLastError());
}

NtStatus FlushFileSystem(const FolderHandle& folder) {
  return folder.valid() ? kStatusNotSupported : kStatusInvalidHandle;
}

}  // namespace freshen
