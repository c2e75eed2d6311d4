#include "addons/install.h"

#include "addons/download.h"
#include "base/buffer.h"
#include "base/console.h"
#include "base/file_io.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/registry.h"
#include "base/text.h"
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
std::u16string SafeInstaller(const SAddon& addon) {
  return IsSafeInstaller(addon.installer) ? addon.installer : std::u16string();
}

int32_t RunInstaller(const std::shared_ptr<SAddon>& addon, const std::u16string& installer,
                     std::u16string_view download_folder, std::u16string_view install_folder) {
  std::u16string source = AddonDownloadDir(download_folder, addon->id);
  std::u16string secured_root = PrepareSecuredFolder(download_folder);
  bool secured = false;
  std::u16string secured_folder;
  if (!secured_root.empty()) {
    CreateDirectoryTree(secured_root, addon->id);
    secured_folder = secured_root + u"\\" + addon->id;
    for (auto& [path, file] : addon->files) {
      if (file) file->state = FileState::Ready;
    }
    secured = SecureCopyFiles(source, secured_folder, addon);
  }
  if (!secured) {
    // A folder that was refused holds nothing of ours and is left alone.
    if (!secured_root.empty()) DeleteDirectoryTree(secured_root + u"\\", u"", true);
    ConsoleWriteLine(u"Failed to secure addon files - possible tampering detected");
    return kAddonInstallerFailed;
  }
  // The value begins with a backslash, so two stand in a row here; the file system takes
  // them as one.
  std::u16string path = secured_folder + u"\\" + installer;
  if (!RunInstallerAndWait(InstallerCommandLine(installer, path), path,
                           IsScriptInstaller(installer), kAddonHomeVariable, install_folder))
    return Log("add-on installer ", path, " could not be started or failed"), kAddonInstallerFailed;
  if (!addon->uninstallKey.empty() && UninstallString(addon->uninstallKey).empty())
    return Log("add-on installer ", path, " left no UninstallString under ", addon->uninstallKey),
           kAddonInstallerFailed;
  return 0;
}

}  // namespace

bool IsScriptInstaller(std::u16string_view installer) {
  return installer.size() >= 5 && (EndsWithIgnoringAsciiCase(installer, u".cmd") ||
                                   EndsWithIgnoringAsciiCase(installer, u".bat"));
}

std::u16string InstallerCommandLine(std::u16string_view installer, std::u16string_view path) {
  std::u16string line = IsScriptInstaller(installer) ? u"cmd.exe /c \"" : u"\"";
  line.append(path).push_back(u'"');
  return line;
}

int32_t InstallAddon(const std::shared_ptr<SAddon>& addon, std::u16string_view download_folder,
                     std::u16string_view install_folder) {
  if (!addon || !IsSafeAddonId(addon->id)) return kAddonNothingToDo;
  std::u16string download = AddonDownloadDir(download_folder, addon->id);
  std::u16string installer = SafeInstaller(*addon);
  if (!installer.empty() && GetPathPresence(download + installer) != PathPresence::kFileNotFound) {
    return RunInstaller(addon, installer, download_folder, install_folder);
  }
  std::u16string install_path = SafeInstallPath(*addon);
  if (install_path.empty()) return kAddonNothingToDo;
  CreateDirectoryTree(install_folder, install_path);
  std::u16string target(install_folder);
  target.append(install_path);
  return ApplyUpdate(target, download, addon);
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
  std::u16string path = AddonRecordPath(install_folder, id);
  if (path.empty()) return nullptr;
  HeapBuffer data;
  if (!NtSuccess(ReadFileData(path, kMaxRecordSize, &data))) return nullptr;
  JsonValuePtr root = JsonParse(data.data());
  if (!root || Kind(*root) != JsonKind::Object) return nullptr;
  std::shared_ptr<SAddon> record = AddonFromJson(AsObject(*root), u"", u"", u"");
  if (!IsSafeAddonId(record->id) || !HasSafePaths(record->files)) return nullptr;
  return record;
}

void SaveInstalledAddon(const std::shared_ptr<SAddon>& addon, std::u16string_view install_folder) {
  if (!addon) return;
  std::u16string path = AddonRecordPath(install_folder, addon->id);
  if (path.empty()) return;
  // The writer escapes everything outside printable ASCII, so this conversion cannot fail.
  std::string text = WideToAscii(JsonStringify(JsonValue(AddonToJson(addon))));
  WriteFileData(path, text.data(), static_cast<uint32_t>(text.size()));
}

void DeleteInstalledAddonRecord(std::u16string_view install_folder, std::u16string_view id) {
  std::u16string path = AddonRecordPath(install_folder, id);
  if (!path.empty()) DeleteOneFile(path);
}

}  // namespace freshen
