// The Windows part of freshen-publish's outputs: the W file functions on the UTF-8 paths the
// user gave, made wide.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "base/text/text.h"
#include "base/text/wide_win.h"
#include "tools/freshen_publish/publish_output.h"

namespace freshen::publish {
namespace {

// Both character types hold UTF-16 units on Windows, so copying them one by one changes nothing,
// surrogate pairs included.
std::wstring Wide(const std::string& path) {
  std::u16string wide = Utf8ToWide(path);
  return std::wstring(wide.begin(), wide.end());
}

std::string Failed(const std::string& path, const char* what, DWORD error) {
  return Shown(path) + ": " + what + ": " + SystemErrorText(static_cast<int>(error));
}

// Owns a Windows handle. Null and INVALID_HANDLE_VALUE both count as no handle, since Windows
// calls differ in which one they return on failure.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // Closes now; false when closing fails.
  bool Close() {
    HANDLE h = h_;
    // Cleared before closing, so the destructor does not close the same handle twice.
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// A protected DACL that lets the current user alone do anything with the file (Wine turns it
// into the Unix mode 0600).
class OwnerOnlySecurity {
 public:
  // Builds a chain in which each part points to the one before: the user's SID, an access list
  // naming it, a descriptor holding the list, and the attributes that CreateFileW takes. If any
  // step fails ok_ stays false and the object must not be used.
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    bool got = GetTokenInformation(token, TokenUser, user_, sizeof(user_), &size) != 0;
    CloseHandle(token);
    if (!got) return;
    // The SID lies inside user_, behind the TOKEN_USER structure, so it stays valid as long as
    // this object.
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(acl_);
    // The protected flag keeps the folder's inheritable entries out; without it the file could
    // also get the access rights of its folder.
    ok_ = InitializeAcl(acl, sizeof(acl_), ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  }
  // The members point into one another, so a copy would refer to the original's buffers.
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  // GetTokenInformation writes the SID right after the structure, so there is room for the longest
  // one.
  alignas(8) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  // The list needs at most 84 bytes: 8 for its header, 8 for the start of the entry and up to 68
  // for the SID.
  alignas(8) BYTE acl_[256];
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// Windows accepts both separators, so whichever comes last ends the folder part. A plain name
// gives npos.
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Deletes the temporary file unless it was handed on.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    // Write's own handle is closed by the time this runs. It shares nothing, so the delete would
    // fail while it was open.
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file beside target holding bytes, flushed to disk, with security (null:
  // inherited). False with *error_code set.
  bool Write(const std::string& target, std::string_view bytes, SECURITY_ATTRIBUTES* security,
             DWORD* error_code) {
    // The temporary file goes into the target's folder, so the later move is a rename on the same
    // volume in the usual case, and inherited access comes from the right folder.
    size_t slash = LastSeparator(target);
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned char random[6];
      if (!BCRYPT_SUCCESS(
              BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        *error_code = ERROR_GEN_FAILURE;
        return false;
      }
      char suffix[16];
      std::snprintf(suffix, sizeof(suffix), "%02x%02x%02x%02x%02x%02x", random[0], random[1],
                    random[2], random[3], random[4], random[5]);
      std::wstring candidate = Wide(folder + "." + name + "." + suffix + ".tmp");
      // CREATE_NEW refuses a name that exists, and the share mode of 0 keeps other programs from
      // opening the file while it is incomplete.
      Handle file(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) {
        *error_code = GetLastError();
        // Only a name collision is tried again, with new random bytes, up to 16 times in all.
        if (*error_code == ERROR_FILE_EXISTS || *error_code == ERROR_ALREADY_EXISTS) continue;
        return false;
      }
      // From here on the destructor deletes the file. Callers also read an empty path() after a
      // failure as "was not created" and a set one as "could not be written".
      path_ = candidate;
      const char* p = bytes.data();
      size_t left = bytes.size();
      while (left > 0) {
        // WriteFile takes a 32-bit count, so large content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes at least three calls.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), p, chunk, &written, nullptr) || written == 0) {
          *error_code = GetLastError();
          return false;
        }
        p += written;
        left -= written;
      }
      // The file has to be closed before the caller moves it, as the open handle does not share
      // delete access. Closing explicitly also lets a failure be reported, which the destructor
      // could not do.
      if (!FlushFileBuffers(file.get()) || !file.Close()) {
        *error_code = GetLastError();
        return false;
      }
      return true;
    }
    *error_code = ERROR_FILE_EXISTS;
    return false;
  }

  const std::wstring& path() const { return path_; }
  // The file now lives under another name: nothing to remove.
  void Forget() { path_.clear(); }

 private:
  std::wstring path_;  // removed on destruction unless empty
};

// The final path of what path names (links followed), without the "\\?\" prefix; "" when it
// cannot be opened.
std::wstring FinalPath(const std::wstring& path) {
  // Asking for no access rights is enough to query the path and works on files that cannot be
  // read. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
  Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return L"";
  // 32768 characters cover the longest path Windows supports.
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  // 0 means failure, and a value not below the buffer's size is the length that would have been
  // needed.
  if (n == 0 || n >= buffer.size()) return L"";
  std::wstring final_path(buffer.data(), n);
  // The network form is tested first because it also starts with the shorter prefix:
  // "\\?\UNC\srv\share" has to become "\\srv\share", and cutting four characters would leave
  // "UNC\srv\share".
  if (final_path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + final_path.substr(8);
  if (final_path.compare(0, 4, L"\\\\?\\") == 0) return final_path.substr(4);
  return final_path;
}

// Compares code units without regard to locale, as file names need. The lengths are passed because
// a view need not end in a null.
bool SameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

const char kCryptoLibrary[] = "BCrypt";

bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string* error) {
  TempFile temp;
  DWORD code = 0;
  // A null security lets the new file inherit its access from the folder.
  if (!temp.Write(path, bytes, nullptr, &code)) {
    *error =
        Failed(path, temp.path().empty() ? "cannot create a file beside it" : "cannot write", code);
    return false;
  }
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk. If it
  // fails, temp still owns its file and deletes it.
  if (!MoveFileExW(temp.path().c_str(), Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = Failed(path, "cannot replace", GetLastError());
    return false;
  }
  // The temporary name is gone after the move, so the destructor has nothing left to delete.
  temp.Forget();
  return true;
}

bool CreatePrivateFile(const std::string& path, std::string_view bytes, std::string* error) {
  // An early check for a clear message; the move below is what keeps an existing file from being
  // replaced.
  if (EntryExists(path)) {
    *error = Shown(path) + ": already exists; it is not overwritten";
    return false;
  }
  // Declared in this scope because the attributes handed to Write point into it.
  OwnerOnlySecurity security;
  if (!security.ok()) {
    *error = Failed(path, "cannot make its owner-only access", GetLastError());
    return false;
  }
  TempFile temp;
  DWORD code = 0;
  // The restricted access is given at creation, so the secret is at no moment in a file that
  // others may open.
  if (!temp.Write(path, bytes, security.attributes(), &code)) {
    *error =
        Failed(path, temp.path().empty() ? "cannot create a file beside it" : "cannot write", code);
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces: whatever appeared at path
  // meanwhile stays, and this fails.
  if (!MoveFileExW(temp.path().c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    // Fetched at once, because building the message makes further calls that may change the last
    // error.
    DWORD failure = GetLastError();
    *error = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS
                 ? Shown(path) + ": already exists; it is not overwritten"
                 : Failed(path, "cannot create", failure);
    return false;
  }
  temp.Forget();
  return true;
}

bool ReadSmallFile(const std::string& path, size_t max_size, std::string* bytes,
                   std::string* error) {
  bytes->clear();
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is named as one below.
  Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // CreateFileW follows links, so the checks below see the file a link leads to.
  if (!file.valid()) {
    *error = Failed(path, "cannot open", GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    *error = Failed(path, "cannot read", GetLastError());
    return false;
  }
  // The file type also rules out devices and pipes, which can be opened by name but have no fixed
  // size.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    *error = Shown(path) + ": not a regular file";
    return false;
  }
  // The size comes in two 32-bit halves: a high part of 1 and a low part of 0 is 4 GiB.
  uint64_t size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  std::string too_large = Shown(path) + ": larger than " + std::to_string(max_size) + " bytes";
  if (size > max_size) {
    *error = too_large;
    return false;
  }
  std::vector<char> buffer(65536);
  // The file is shared for writing and may grow after the size was taken, so the limit is checked
  // again before each append. Both failures clear bytes, so no partial content is returned.
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      *error = Failed(path, "cannot read", GetLastError());
      bytes->clear();
      return false;
    }
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    if (bytes->size() + n > max_size) {
      *error = too_large;
      bytes->clear();
      return false;
    }
    bytes->append(buffer.data(), n);
  }
  return true;
}

bool EntryExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // This reads the attributes of the entry itself, so a link counts whether or not its target
  // exists.
  if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return true;
  DWORD error = GetLastError();
  // Only errors that say nothing can be there count as absent. Any other, such as access denied,
  // counts as existing, so that CreatePrivateFile refuses when in doubt.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
         error != ERROR_INVALID_NAME;
}

bool LiesInside(const std::string& path, const std::string& folder) {
  size_t slash = LastSeparator(path);
  // The separator is kept because "C:\" is the drive's root, while "C:" alone means its current
  // folder. The parent is resolved because the file itself may not exist yet.
  std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::wstring p = FinalPath(Wide(parent));
  std::wstring r = FinalPath(Wide(folder));
  if (p.empty() || r.empty()) return false;
  while (r.size() > 1 && r.back() == L'\\') r.pop_back();
  while (p.size() > 1 && p.back() == L'\\') p.pop_back();
  // Equal paths mean that the file lies directly in folder.
  if (SameIgnoringCase(p, r)) return true;
  // With the separator back in place "C:\release" does not count as inside "C:\rel", and a drive
  // root that was cut to "C:" above matches as "C:\" again.
  r.push_back(L'\\');
  // The length test comes first, so the part compared is as long as r.
  return p.size() > r.size() && SameIgnoringCase(std::wstring_view(p).substr(0, r.size()), r);
}

void EraseSecret(std::string* secret) { SecureZeroMemory(secret->data(), secret->size()); }

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  // Windows allocates the text, which is why LocalFree follows. FORMAT_MESSAGE_IGNORE_INSERTS
  // leaves placeholders such as %1 alone, as there are no arguments to fill them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (n > 0 && text != nullptr) message.assign(U16(text), n);
  if (text != nullptr) LocalFree(text);
  // Turns "Access is denied." and its line end into "Access is denied", which fits inside a
  // one-line message.
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                              message.back() == u' ' || message.back() == u'.'))
    message.pop_back();
  // A code without a text is shown as an unsigned number, so -1 gives "error 4294967295".
  if (message.empty()) return "error " + std::to_string(static_cast<DWORD>(code));
  return WideToUtf8Lenient(message);
}

}  // namespace freshen::publish
