// The log file on Windows. FILE_FLAG_OPEN_REPARSE_POINT opens a link at the log's name as
// itself, which is then refused; Wine ignores the flag and opens the target, so the final path
// of the open file is also compared with the folder's own final path and the name asked for.
#include "base/log/log_win.h"

#include <aclapi.h>
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <utility>

#include "base/core/scoped_handle_win.h"
#include "base/files/private_folder_win.h"
#include "base/log/log.h"
#include "base/system/account_win.h"
#include "base/text/text.h"
#include "base/text/wide_win.h"

namespace freshen {
namespace {

// Set only by PlatformOpenLog once a file has passed its checks; the size, read, append and
// rewrite calls test it before use and fail while no log is open.
ScopedHandle g_log;

// Empty when the call fails or the path does not fit: a result of 1024 or more is then the size
// needed, not a length, and the buffer holds no usable path.
std::u16string FinalPathOf(HANDLE h) {
  wchar_t buffer[1024];
  DWORD n = GetFinalPathNameByHandleW(h, buffer, 1024, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 1024) return std::u16string();
  return std::u16string(U16(buffer), n);
}

// Ordinal and without regard to case, since the name asked for may be spelled in another case than
// the one on disk.
bool SameText(const std::u16string& a, const std::u16string& b) {
  return CompareStringOrdinal(W(a), static_cast<int>(a.size()), W(b), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// True when the open file is the entry named path itself, not what a link there leads to.
bool IsEntryItself(HANDLE file, const std::u16string& path) {
  size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return false;
  // The backslash stays: for "C:\run.log" the folder must be "C:\", as "C:" alone means the
  // drive's current folder.
  std::u16string folder = path.substr(0, slash + 1);
  // Backup semantics are what lets CreateFileW open a folder. Links on the way to it are followed,
  // so they resolve alike in both final paths and only a link at the last part makes a difference.
  ScopedHandle h(CreateFileW(W(folder), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return false;
  std::u16string folder_final = FinalPathOf(h.get());
  std::u16string file_final = FinalPathOf(file);
  if (folder_final.empty() || file_final.empty()) return false;
  // A drive's root already ends in a backslash in its final path, other folders do not. With
  // folder "\\?\C:\logs" and name "run.log", the file must be "\\?\C:\logs\run.log"; a link
  // leading to "D:\x.log" gives another path and fails.
  if (folder_final.back() != u'\\') folder_final.push_back(u'\\');
  return SameText(file_final, folder_final + path.substr(slash + 1));
}

bool IsTrustedOwner(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool trusted = owner != nullptr &&
                 (IsProcessUserSid(owner) || IsLocalSystemSid(owner) ||
                  IsNtAuthoritySid(owner, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2));
  // owner points into descriptor, so the memory is freed only after the comparisons.
  LocalFree(descriptor);
  return trusted;
}

// WriteFile takes a DWORD length and may write less than asked, so the loop goes on from what was
// written: 2.5 MiB takes at least three calls. A write of zero bytes counts as failure, or the
// loop might never end.
bool WriteAllTo(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD piece = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::string Win32ErrorText(uint32_t error) {
  wchar_t buffer[512];
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE winhttp = nullptr;
  // WinHTTP's texts lie in its own module. The system flag stays set, so the system's table is
  // still searched when the module is not loaded or lacks the code.
  if (error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST) {
    winhttp = GetModuleHandleW(L"winhttp.dll");
    if (winhttp != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD n = FormatMessageW(flags, winhttp, error, 0, buffer, 512, nullptr);
  std::string number = std::to_string(error);
  // System messages usually end in a full stop and a line end, which would break up the log line:
  // "Access is denied.\r\n" is cut from 19 to 16 characters, giving "error 5 (Access is denied)".
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' ||
                   buffer[n - 1] == L'.'))
    --n;
  if (n == 0) return "error " + number;
  return "error " + number + " (" + WideToUtf8Lenient(std::u16string_view(U16(buffer), n)) + ")";
}

uint32_t WinHttpStatusOf(void* request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(static_cast<HINTERNET>(request),
                           WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return 0;
  return status;
}

namespace internal {

bool PlatformOpenLog(std::u16string_view path, std::string* reason) {
  const std::u16string name(path);
  // An existing log is opened first; a new one is made only through its folder opened along
  // the path (CreateNewLog), never by OPEN_ALWAYS, which under Wine makes a dangling link's
  // target before any check could refuse it.
  ScopedHandle file(CreateFileW(W(name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  // Only a missing file leads to creation; a missing folder gives ERROR_PATH_NOT_FOUND and is
  // reported below. A file just made passes through the same checks as an existing one.
  if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
    intptr_t made = 0;
    if (!CreateNewLog(path, &made, reason)) return false;
    file = ScopedHandle(reinterpret_cast<HANDLE>(made));
  }
  HANDLE h = file.get();
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // Read sharing only: a second run that names the same log is kept out until the first ends.
    *reason = error == ERROR_SHARING_VIOLATION ? std::string(kLogInUse) : Win32ErrorText(error);
    return false;
  }
  // These checks query the open handle, so they concern the very file that will be written. The
  // link test comes before the folder test because a link to a folder carries both attributes.
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) {
    *reason = Win32ErrorText(GetLastError());
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !IsEntryItself(h, name)) {
    *reason = "it is a link";
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK) {
    *reason = "not a regular file";
  } else if (!IsTrustedOwner(h)) {
    *reason = "it belongs to another account";
  } else {
    g_log = std::move(file);
    return true;
  }
  return false;
}

void PlatformCloseLog() { g_log.Close(); }

bool PlatformLogSize(uint64_t* size) {
  LARGE_INTEGER n;
  if (!g_log.valid() || !GetFileSizeEx(g_log.get(), &n)) return false;
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

bool PlatformReadLog(std::string* content) {
  content->clear();
  LARGE_INTEGER zero = {};
  if (!g_log.valid() || !SetFilePointerEx(g_log.get(), zero, nullptr, FILE_BEGIN)) return false;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(g_log.get(), buffer, sizeof(buffer), &n, nullptr)) return false;
    if (n == 0) return true;
    content->append(buffer, n);
  }
}

bool PlatformAppendLog(std::string_view bytes) {
  // The handle has one file position, which PlatformReadLog and PlatformRewriteLog move too, so
  // each append first seeks to the end.
  LARGE_INTEGER zero = {};
  return g_log.valid() && SetFilePointerEx(g_log.get(), zero, nullptr, FILE_END) &&
         WriteAllTo(g_log.get(), bytes);
}

bool PlatformRewriteLog(std::string_view content) {
  LARGE_INTEGER zero = {};
  // SetEndOfFile cuts at the current position, so the seek to the start must come first; the new
  // content is then written from there.
  return g_log.valid() && SetFilePointerEx(g_log.get(), zero, nullptr, FILE_BEGIN) &&
         SetEndOfFile(g_log.get()) && WriteAllTo(g_log.get(), content);
}

// NT status texts are in ntdll's message table. Inserts are ignored because no arguments are
// passed for them, and the text is returned untrimmed, unlike in Win32ErrorText.
std::string PlatformStatusText(NtStatus status) {
  wchar_t buffer[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"ntdll.dll"), static_cast<DWORD>(status), 0, buffer,
                           512, nullptr);
  if (n == 0) return std::string();
  return WideToUtf8Lenient(std::u16string_view(U16(buffer), n));
}

}  // namespace internal
}  // namespace freshen
