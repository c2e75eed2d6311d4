#include "addons/install.h"

#include "addons/download.h"
#include "base/core/buffer.h"
#include "base/crypto/hash.h"
#include "base/files/file_io.h"
#include "base/files/files.h"
#include "base/files/files_at.h"
#include "base/files/private_folder.h"
#include "base/host/process.h"
#include "base/host/registry.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/text/name_match.h"
#include "base/text/text.h"
#include "base/text/unicode_case.h"
#include "update/apply.h"

namespace freshen {
namespace {

// A record is small; anything larger is not one.
constexpr uint32_t kMaxRecordSize = 0x100000;

std::u16string UninstallString(const std::u16string& key) {
  return ReadRegistryString(key, kUninstallStringValue);
}

// The values that decide paths count only in their safe form, whoever made the record.
std::u16string SafeInstallPath(const SAddon& addon) {
  return IsSafeInstallPath(addon.installPath) ? addon.installPath : std::u16string();
}
// The signed file that the installer value names, or null. The installer value is not signed:
// it counts only when it names one of the signed files, so that nothing but a file of the
// add-on's own checked list is ever started.
std::shared_ptr<SFile> SignedInstallerFile(const SAddon& addon) {
  if (!IsSafeInstaller(addon.installer)) return nullptr;
  std::u16string_view path = std::u16string_view(addon.installer).substr(1);
  for (const auto& [signed_path, file] : addon.files) {
    if (file && IsSameFileName(signed_path, path)) return file;
  }
  return nullptr;
}
std::u16string SignedInstaller(const SAddon& addon) {
  return SignedInstallerFile(addon) ? addon.installer : std::u16string();
}

// Opens the secured copy of the installer below secured_root (no link followed; Windows: no
// write or delete sharing) and hashes it through that handle against its signed hash. True
// with *checked holding the handle that the installer is then started from.
bool OpenCheckedInstaller(const FolderHandle& secured_root, const SAddon& addon,
                          FileHandle* checked) {
  std::shared_ptr<SFile> file = SignedInstallerFile(addon);
  if (!file) return false;
  FolderHandle holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  if (!NtSuccess(OpenParentBelow(secured_root, addon.id + addon.installer, /*create=*/false,
                                 &holder, &parent, &name)))
    return false;
  FileHandle opened;
  if (!NtSuccess(OpenFileIn(*parent, name, FileOpenPurpose::kReadWhole, &opened))) return false;
  HeapBuffer digest;
  uint32_t digest_size = 0;
  if (!NtSuccess(HashOpenFile(opened, &digest, &digest_size)) ||
      HashToHex(digest.data(), digest_size) != file->hash)
    return false;
  *checked = std::move(opened);
  return true;
}

// Registry key names ignore letter case, and a run of backslashes or a final one names the
// same key.
std::u16string ComparableKey(std::u16string_view key) {
  std::u16string out;
  for (char16_t c : key) {
    if (c == u'\\' && (out.empty() || out.back() == u'\\')) continue;
    out.push_back(SimpleUppercase(c));
  }
  if (!out.empty() && out.back() == u'\\') out.pop_back();
  return out;
}

// The uninstallKey is not signed, and "remove" runs whatever command its UninstallString holds:
// a key may be taken only while no program has registered an uninstaller there, unless it is
// the key this add-on's own record already names.
bool MayTakeUninstallKey(const SAddon& addon, std::u16string_view install_folder) {
  if (addon.uninstallKey.empty() || UninstallString(addon.uninstallKey).empty()) return true;
  std::shared_ptr<SAddon> record = LoadInstalledAddon(install_folder, addon.id);
  return record && !record->uninstallKey.empty() &&
         ComparableKey(record->uninstallKey) == ComparableKey(addon.uninstallKey);
}

// True only when the download folder shows no entry at relative (its folder opened, the name
// not found there). Any other answer counts as present: the copy into the secured folder then
// decides, and fails with its own message.
bool IsSurelyMissing(const FolderHandle* download_folder, std::u16string_view relative) {
  FolderHandle parent_holder;
  const FolderHandle* parent = nullptr;
  std::u16string name;
  EntryKind kind;
  return download_folder != nullptr &&
         NtSuccess(OpenParentBelow(*download_folder, relative, /*create=*/false, &parent_holder,
                                   &parent, &name)) &&
         ExamineEntryIn(*parent, name, &kind) == kStatusObjectNameNotFound;
}

int32_t RunInstaller(RunFolders* folders, const std::shared_ptr<SAddon>& addon,
                     const std::u16string& installer, const FolderHandle* download_folder,
                     const FolderHandle* source, std::u16string_view install_folder) {
  const FolderHandle* secured_root = SecuredFolder(folders, download_folder);
  bool secured = false;
  std::u16string secured_folder;
  if (secured_root != nullptr) {
    // Made below the secured folder's handle by the copy itself.
    secured_folder = secured_root->path() + u"\\" + addon->id;
    for (auto& [path, file] : addon->files) {
      if (file) file->state = FileState::Ready;
    }
    secured = SecureCopyFiles(*folders, source, secured_folder, addon);
  }
  if (!secured) {
    // A folder that was refused holds nothing of ours and is left alone. Only this add-on's
    // copies go: the private folder itself stays open and in use for the rest of the run.
    if (secured_root != nullptr) DeleteFolderTree(*secured_root, addon->id, true);
    ConsoleWriteLine(u"Failed to secure addon files - possible tampering detected");
    return kAddonInstallerFailed;
  }
  // The value begins with a backslash, so two stand in a row here; the file system takes
  // them as one.
  std::u16string path = secured_folder + u"\\" + installer;
  std::u16string line = InstallerCommandLine(installer, path);
  // Hashed again through the handle it is started from, and held until it has ended: the
  // secured copy's own check closed its handle, and a file swapped in since must not run.
  FileHandle checked;
  if (!line.empty() && !OpenCheckedInstaller(*secured_root, *addon, &checked)) {
    ConsoleWriteLine(u"Failed to secure addon files - possible tampering detected");
    return Log("add-on installer ", path, " changed after its check"), kAddonInstallerFailed;
  }
  if (line.empty() || !RunInstallerAndWait(checked, line, path, IsScriptInstaller(installer),
                                           kAddonHomeVariable, install_folder))
    return Log("add-on installer ", path, " could not be started or failed"), kAddonInstallerFailed;
  if (!addon->uninstallKey.empty() && UninstallString(addon->uninstallKey).empty())
    return Log("add-on installer ", path, " left no UninstallString under ", addon->uninstallKey),
           kAddonInstallerFailed;
  return 0;
}

// The folder "addons" of the installation, opened without following a link at it (or at the
// installation's own name). create makes it when missing.
NtStatus OpenRecordFolder(std::u16string_view install_folder, bool create, FolderHandle* records) {
  FolderHandle install;
  NtStatus status = OpenFolder(install_folder, &install);
  if (!NtSuccess(status)) return status;
  if (create)
    return OpenOrCreateSubFolder(install, kAddonRecordFolder, FolderProtection::kInherited,
                                 records);
  return OpenSubFolder(install, kAddonRecordFolder, records);
}

// The name of the record of id in records as it is spelled there: the entry id + ".json", else
// the one entry of that name in another letter case (a file system that tells case apart may
// hold the catalogue's spelling; ids are ASCII, so ASCII case is all there is to ignore). The
// spelling found is kept, since a record is replaced by a new file of that name. "" when there
// is none or id is unsafe.
std::u16string FindRecordName(const FolderHandle& records, std::u16string_view id) {
  if (!IsRecordAddonId(id)) return std::u16string();
  std::u16string wanted(id);
  wanted.append(u".json");
  std::vector<FolderEntry> entries;
  if (!NtSuccess(ListFolder(records, &entries))) {
    EntryKind kind;
    return NtSuccess(ExamineEntryIn(records, wanted, &kind)) ? wanted : std::u16string();
  }
  const FolderEntry* other_case = nullptr;
  for (const FolderEntry& entry : entries) {
    if (entry.name == wanted) return wanted;
    if (other_case == nullptr && EqualsIgnoringAsciiCase(entry.name, wanted)) other_case = &entry;
  }
  return other_case != nullptr ? other_case->name : std::u16string();
}

}  // namespace

bool IsScriptInstaller(std::u16string_view installer) {
  return installer.size() >= 5 && (EndsWithIgnoringAsciiCase(installer, u".cmd") ||
                                   EndsWithIgnoringAsciiCase(installer, u".bat"));
}

std::u16string InstallerCommandLine(std::u16string_view installer, std::u16string_view path) {
  if (!IsScriptInstaller(installer)) {
    std::u16string line = u"\"";
    line.append(path).push_back(u'"');
    return line;
  }
  // cmd.exe expands % and ! even inside quotes, and no quoting keeps them out.
  if (path.find_first_of(u"%!") != std::u16string_view::npos) return std::u16string();
  // cmd.exe /c drops the outer pair of quotes and keeps the inner one, whatever the path holds.
  std::u16string line = u"cmd.exe /c \"\"";
  line.append(path).append(u"\"\"");
  return line;
}

int32_t InstallAddon(RunFolders* folders, const std::shared_ptr<SAddon>& addon,
                     const FolderHandle* download_folder, std::u16string_view install_folder) {
  if (!addon || !IsSafeAddonId(addon->id)) return kAddonNothingToDo;
  std::u16string installer = SignedInstaller(*addon);
  bool runs_installer =
      !installer.empty() && !IsSurelyMissing(download_folder, addon->id + installer);
  std::u16string install_path = SafeInstallPath(*addon);
  if (!runs_installer && install_path.empty()) return kAddonNothingToDo;
  if (!MayTakeUninstallKey(*addon, install_folder)) {
    ConsoleWriteLine(u"Addon uninstall key is already used by another program: " +
                     addon->uninstallKey);
    return kAddonInstallerFailed;
  }
  // The add-on's own folder, below the checked download folder's handle: a link there is refused.
  FolderHandle download;
  if (download_folder != nullptr) OpenSubFolder(*download_folder, addon->id, &download);
  const FolderHandle* source = download.valid() ? &download : nullptr;
  if (runs_installer)
    return RunInstaller(folders, addon, installer, download_folder, source, install_folder);
  CreateDirectoryTree(install_folder, install_path);
  std::u16string target(install_folder);
  target.append(install_path);
  return ApplyUpdate(folders, target, source, addon);
}

int32_t UninstallAddon(const std::shared_ptr<SAddon>& record, std::u16string_view install_folder) {
  if (!record) return kAddonNothingToDo;
  if (!record->uninstallKey.empty()) {
    std::u16string command = UninstallString(record->uninstallKey);
    if (command.empty()) return 0;
    if (!RunCommandLineAndWait(command)) return kAddonInstallerFailed;
    return UninstallString(record->uninstallKey).empty() ? 0 : kAddonInstallerFailed;
  }
  std::u16string install_path = SafeInstallPath(*record);
  if (install_path.empty()) return kAddonNothingToDo;
  // The record is not signed: a path that could leave the add-on's folder deletes nothing.
  if (!HasSafePaths(record->files)) return kAddonFileNotDeleted;
  std::u16string folder(install_folder);
  folder.append(install_path);
  for (const auto& [path, file] : record->files) {
    std::u16string full = folder + path;
    if (!DeleteOneFile(full) && GetPathPresence(full) != PathPresence::kFileNotFound)
      return kAddonFileNotDeleted;
  }
  // Removes only empty folders: whatever else lies there is not the add-on's and stays.
  if (install_path != u"\\") DeleteDirectoryTree(install_folder, install_path, false);
  return 0;
}

std::shared_ptr<SAddon> LoadInstalledAddon(std::u16string_view install_folder,
                                           std::u16string_view id) {
  FolderHandle records;
  if (!NtSuccess(OpenRecordFolder(install_folder, /*create=*/false, &records))) return nullptr;
  std::u16string name = FindRecordName(records, id);
  if (name.empty()) return nullptr;
  HeapBuffer data;
  if (!NtSuccess(ReadFileDataIn(records, name, kMaxRecordSize, &data))) return nullptr;
  JsonValuePtr root = JsonParse(data.data());
  if (!root || Kind(*root) != JsonKind::Object) return nullptr;
  std::shared_ptr<SAddon> record = AddonFromJson(AsObject(*root), u"", u"", u"");
  if (!IsRecordAddonId(record->id) || !HasSafePaths(record->files)) return nullptr;
  return record;
}

int32_t SaveInstalledAddon(const std::shared_ptr<SAddon>& addon,
                           std::u16string_view install_folder) {
  if (!addon) return kAddonNothingToDo;
  std::u16string path = AddonRecordPath(install_folder, addon->id);
  if (path.empty()) return kAddonNothingToDo;
  FolderHandle records;
  NtStatus status = OpenRecordFolder(install_folder, /*create=*/true, &records);
  if (!NtSuccess(status)) {
    std::u16string folder = std::u16string(install_folder) + u"\\" + kAddonRecordFolder;
    // A link there is not followed; the record line below says what failed.
    if (status != kStatusStoppedOnSymlink) ConsoleWriteLine(u"Error creating directory " + folder);
    Log("the record folder ", folder, " cannot be used: ", StatusText(status));
  } else {
    // An earlier record under another spelling of the id is replaced, not joined by a second.
    std::u16string name = FindRecordName(records, addon->id);
    if (name.empty()) {
      name = path.substr(path.rfind(u'\\') + 1);
    } else {
      path = std::u16string(install_folder) + u"\\" + kAddonRecordFolder + u"\\" + name;
    }
    // The writer escapes everything outside printable ASCII, so this conversion cannot fail.
    std::string text = WideToAscii(JsonStringify(JsonValue(AddonToJson(addon))));
    status = WriteFileBelow(records, name, text.data(), static_cast<uint32_t>(text.size()));
  }
  if (!NtSuccess(status)) {
    ConsoleWriteLine(u"Failed to write the addon record " + path);
    return kAddonRecordNotWritten;
  }
  return 0;
}

void DeleteInstalledAddonRecord(std::u16string_view install_folder, std::u16string_view id) {
  FolderHandle records;
  if (!NtSuccess(OpenRecordFolder(install_folder, /*create=*/false, &records))) return;
  std::u16string name = FindRecordName(records, id);
  if (!name.empty()) DeleteEntryIn(records, name, /*allow_link=*/false);
}

std::u16string FindAddonRecord(std::u16string_view install_folder, std::u16string_view id) {
  std::u16string path = AddonRecordPath(install_folder, id);
  if (path.empty()) return path;
  FolderHandle records;
  if (!NtSuccess(OpenRecordFolder(install_folder, /*create=*/false, &records)))
    return std::u16string();
  std::u16string name = FindRecordName(records, id);
  if (name.empty()) return name;
  return std::u16string(install_folder) + u"\\" + kAddonRecordFolder + u"\\" + name;
}

}  // namespace freshen
