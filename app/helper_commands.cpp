#include "app/helper_commands.h"

#include "app/commands.h"
#include "app/exit_codes.h"
#include "app/update_query.h"
#include "base/crypto/hash.h"
#include "base/crypto/signature.h"
#include "base/files/file_copy.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/files/private_folder.h"
#include "base/host/process.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/system/system.h"
#include "base/text/text.h"
#include "base/web/web.h"
#include "update/download.h"
#include "update/run_lock.h"

namespace freshen {

bool DownloadNameFromUrl(std::u16string_view url, std::u16string* name) {
  size_t question = url.rfind(u'?');
  size_t end = question == std::u16string_view::npos ? url.size() : question;
  // The last "/" at or before the "?" (before the end when there is none).
  size_t slash = end == 0 ? std::u16string_view::npos : url.rfind(u'/', end - 1);
  if (slash == std::u16string_view::npos) return false;
  *name = std::u16string(url.substr(slash + 1, end - slash - 1));
  return true;
}

bool IsPlainFileName(std::u16string_view name) {
  if (name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'"' ||
        c == u'|' || c == u'?' || c == u'*' || c == u'%' || c == u'!')
      return false;
  }
  return true;
}

std::u16string SetupFileName(std::u16string_view source) {
  // Win32 takes "/" as a separator too: the name ends at whichever comes last.
  size_t at = source.find_last_of(u"\\/");
  return std::u16string(at == std::u16string_view::npos ? source : source.substr(at + 1));
}

bool IsSafeSetupName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"%!") == std::u16string_view::npos;
}

std::u16string BuildSetupParameters(std::u16string_view copy, std::u16string_view arguments,
                                    std::u16string_view folder) {
  std::u16string p;
  p.append(u"/c \"\"");
  p.append(copy);
  p.append(u"\" ");
  p.append(arguments);
  p.append(u" & del \"");
  p.append(copy);
  p.append(u"\" & rmdir \"");
  p.append(folder);
  p.append(u"\"\"");
  return p;
}

int32_t RunDownloadCommand(const ArgList& args, const std::u16string& download_folder) {
  const std::u16string& url = args[1];
  std::u16string name = GetArgValue(args, u"name");
  if (name.empty()) {
    if (!DownloadNameFromUrl(url, &name)) return kExitUsage;
    // A name from the URL must not lead the file out of the download folder: refused before
    // anything is fetched.
    if (!IsPlainFileName(name)) {
      ConsoleWriteLine(u" FAILED");
      Log("the name \"", name, "\" taken from the URL is no plain file name");
      return kExitFetchFailed;
    }
  }
  // A download folder that is a link or another account's (POSIX) is refused like one that
  // cannot be written: whoever controls it could swap the file after it is written. The body
  // goes to disk as it arrives, through the folder layer, and takes the name only when it is
  // whole; a link at the name fails the download, never followed.
  // Checked once and used through that handle: a folder swapped in later is never written.
  FolderHandle folder;
  std::u16string reason;
  bool usable = NtSuccess(OpenDownloadFolder(download_folder, false, &folder, &reason));
  if (!usable || !DownloadToFile(url, kMaxHelperBodyLength, folder, name)) {
    if (!usable) Log("download folder not usable: ", download_folder);
    ConsoleWriteLine(u" FAILED");
    return kExitFetchFailed;
  }
  ConsoleWriteLine(u" done");
  return kExitSuccess;
}

int32_t PrintUrl(const std::u16string& url, bool explain) {
  HeapBuffer body;
  uint32_t size = 0;
  if (!WebGetUrl(url, kMaxHelperBodyLength, &body, &size)) {
    const std::u16string line = u"Cannot print " + url + u": " + Utf8ToWide(WebFailureReason());
    Log(line);
    if (explain) ConsoleWriteLine(line);
    return kExitFetchFailed;
  }
  const char* text = reinterpret_cast<const char*>(body.data());
  size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  ConsoleWriteBytes(std::string_view(text, length));
  return kExitSuccess;
}

// As VerifyFileSignature reads it.
constexpr uint32_t kMaxSignatureFileSize = 0x20000;

// Opens the file name of folder to be run (read, no write or delete sharing on Windows),
// hashes it through that handle and checks the digest against the signature file at
// signature_path under any of keys. Success with *file holding the checked handle; otherwise the
// failed step's status and *file invalid.
NtStatus CheckSignedCopy(const std::vector<EccPublicBlob>& keys, const FolderHandle& folder,
                         std::u16string_view name, const std::u16string& signature_path,
                         FileHandle* file) {
  HeapBuffer signature;
  uint32_t signature_size = 0;
  NtStatus status =
      ReadFileData(signature_path, kMaxSignatureFileSize, &signature, &signature_size);
  if (!NtSuccess(status)) return status;
  FileHandle opened;
  status = OpenFileIn(folder, name, FileOpenPurpose::kReadWhole, &opened);
  if (!NtSuccess(status)) return status;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  status = HashOpenFile(opened, &digest, &digest_size);
  if (!NtSuccess(status)) return status;
  status = kStatusInvalidSignature;  // an empty set of keys verifies nothing
  for (const EccPublicBlob& key : keys) {
    status = VerifyHashSignatureWithKey(key, digest.data(), digest_size, signature.data(),
                                        signature_size);
    if (NtSuccess(status)) break;
  }
  if (!NtSuccess(status)) return status;
  *file = std::move(opened);
  return kStatusSuccess;
}

int32_t RunSetupCommand(const ArgList& args, const std::u16string& install_folder) {
  // Absolute first: a relative path would be taken for a native name, and its signature file
  // must be looked for beside the very file that is copied.
  const std::u16string source = GetAbsolutePath(args[1]);
  std::u16string name = SetupFileName(source);
  if (source.empty() || !IsSafeSetupName(name))
    return Log("installer name refused: ", args[1]), kExitNameRefused;
  // The run's private folder, through its handle: made when missing; one that is not private
  // is moved aside (never emptied or entered) and made anew; one that cannot be made private
  // is not used at all.
  RunFolders folders;
  if (!OpenRunPrivateFolder(&folders)) return Log("no usable private folder"), kExitNoPrivateFolder;
  FolderHandle* private_folder = &folders.private_folder;
  // The same folder as an update's, so one at a time: an update must not meet a copy made or
  // started halfway. The lock file goes with the lock, so that the folder is removed once the
  // installer's copy is gone.
  RunLock lock;
  if (TakeRunLock(private_folder, kRunLockWaitMs, &lock) != RunLockResult::kHeld)
    return kRunLockBusy;
  // The keys come first: with the stored root unreadable no installer can pass, so nothing is
  // copied, and the line says why.
  const std::vector<EccPublicBlob> keys = CurrentSigningKeys(install_folder);
  if (keys.empty()) {
    if (!ReportLinkedAddonsFolder(install_folder))
      ConsoleWriteLine(u"DAMAGED " + install_folder + u"\\addons\\" + kRootName +
                       u": no installer is started until a release named by /version: and "
                       u"/update: has been installed");
    lock.ReleaseAndDelete();
    RemoveFolder(private_folder->path());  // only when empty
    return kExitBadSignature;
  }
  const std::u16string& folder = private_folder->path();
  std::u16string copy = folder + u"\\" + name;
  // Undoes what the command made when it fails: the copy, the lock file, the folder when empty.
  auto clean_up = [&](bool copied) {
    if (copied) DeleteEntryIn(*private_folder, name, /*allow_link=*/false);
    lock.ReleaseAndDelete();
    RemoveFolder(folder);  // only when empty
  };
  // The copy is a new file of this program's own: whatever file or link lies at its name goes
  // first (a link itself, never its target; where that cannot be done, as under Wine, the
  // copy fails), and nothing is ever written through it.
  NtStatus cleared = DeleteEntryIn(*private_folder, name, /*allow_link=*/true);
  if ((!NtSuccess(cleared) && cleared != kStatusObjectNameNotFound) ||
      !NtSuccess(CopyPathBelow(source, *private_folder, name, /*executable=*/true))) {
    Log("cannot copy ", source, " to ", copy);
    clean_up(false);
    return kExitCopyFailed;
  }
  // The copy in the private folder is what is tested, and through one handle held from the
  // hash until the installer has started (Windows: no write or delete sharing; POSIX: the
  // installer runs from this descriptor), so the file started is the file tested.
  FileHandle checked;
  if (NtStatus checked_status =
          CheckSignedCopy(keys, *private_folder, name, source + u".sig", &checked);
      !NtSuccess(checked_status)) {
    Log("signature check of ", copy, " against ", source,
        ".sig failed: ", StatusText(checked_status));
    clean_up(true);
    return kExitBadSignature;
  }
  std::u16string arguments = u"/open_agent";
  if (HasFlag(args, u"embedded")) arguments += u" /SILENT";
  bool left_behind = false;
  if (!StartInstallerAndCleanUp(checked, copy, arguments, folder,
                                BuildSetupParameters(copy, arguments, folder), &left_behind)) {
    Log("cannot start ", copy);
    checked.Close();
    clean_up(true);
    return kExitStartFailed;
  }
  checked.Close();
  if (left_behind) {
    // The interpreter ended while the copy was held: its own deletion could not run.
    Log("started ", copy, " ", arguments);
    clean_up(true);
    return kExitSuccess;
  }
  Log("started ", copy, " ", arguments);
  lock.ReleaseAndDelete();
  return kExitSuccess;
}

void RunElevated(const std::u16string& program, const std::u16string& arguments) {
  ConsoleWriteLine(u"KdraCtl.exe " + arguments);
  StartElevatedAndWait(program, arguments);  // a failure is not reported; the caller goes on
}

}  // namespace freshen
