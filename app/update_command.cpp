// The update command: the documents (app/update_query), then the fixed sequence of stopping
// the service, updating the product, the add-ons, restarting and launching.
#include <memory>
#include <optional>
#include <string>

#include "addons/download.h"
#include "addons/install.h"
#include "addons/manifest.h"
#include "app/commands.h"
#include "app/exit_codes.h"
#include "app/probes.h"
#include "app/update_query.h"
#include "base/console.h"
#include "base/files.h"
#include "base/log.h"
#include "base/system.h"
#include "update/apply.h"
#include "update/steps.h"

namespace freshen {
namespace {

bool FetchesFiles(const std::u16string& step) {
  return step.empty() || step == u"prepare" || step == u"apply";
}

bool InstallsFiles(const std::u16string& step) { return step.empty() || step == u"apply"; }

// The installed platform, for picking each add-on's files.
struct Platform {
  std::u16string coreArch, agentArch, framework;
};

Platform ProbePlatform(const ArgList& args, const CommonValues& values,
                       const std::shared_ptr<SRelease>& release) {
  const std::u16string& install = values.install_folder;
  Platform p;
  p.coreArch = MachineToArch(GetExeMachine(install + u"\\kdrasvc.exe"));
  p.agentArch = GetArgValue(args, u"agent_arch");
  if (p.agentArch.empty()) p.agentArch = MachineToArch(GetExeMachine(install + u"\\KdraAgent.exe"));
  if (p.agentArch.empty()) p.agentArch = MachineToArch(GetExeMachine(install + u"\\KdraCtrl.exe"));
  p.framework = GetArgValue(args, u"framework");
  if (p.framework.empty()) {
    std::u16string qt = GetFileVersionString(install + u"\\Qt6Core.dll");
    if (!qt.empty()) p.framework = u"qt" + qt + u"_" + p.agentArch;
  }
  if (release) {
    if (p.agentArch.empty()) p.agentArch = release->agent_arch;
    if (p.framework.empty()) p.framework = release->framework;
  }
  return p;
}

bool Contains(const std::vector<std::u16string>& list, const std::u16string& word) {
  for (const auto& w : list)
    if (w == word) return true;
  return false;
}

}  // namespace

int32_t RunUpdateCommand(const ArgList& args, const CommonValues& values) {
  UpdateCommand command = SetUpUpdateCommand(args);
  const std::u16string& download = values.download_folder;
  const std::u16string& install = values.install_folder;
  const std::u16string control_tool = values.program_folder + u"\\KdraCtl.exe";

  if (!command.step.empty() && command.step != u"get") {
    if (!LoadCachedDocuments(&command, download)) return command.result;
  } else if (!FetchUpdateDocuments(args, &command, values.target_arch, download)) {
    return command.result;
  }
  if (command.release && !VerifyRelease(command.release)) {
    Log("the release's signature does not match its file list under the built-in key");
    ConsoleWriteLine(u"INVALID Update SIGNATURE in update.json!!!");
    return kExitBadSignature;
  }
  // Add-ons asked for but no catalogue came (server not reached, or no "addons" in its
  // answer): nothing could be added, which must not end as a success. The cached documents
  // answer the same way when their catalogue is missing.
  if (command.isModify && !command.addList.empty() && !command.catalogue) {
    ConsoleWriteLine(u"No addons found!");
    return kExitNothingPending;
  }

  // 1. Stopping.
  bool restart_due = false;
  if (InstallsFiles(command.step) && HasFlag(args, u"restart")) {
    RunElevated(control_tool, u"scandll_silent");
    RunElevated(control_tool, u"stop KdraSvc");
    RunElevated(control_tool, u"stop KdraDrv");
    SleepMilliseconds(3000);
    RunElevated(control_tool, u"stop KdraDrv");
    restart_due = true;
  }

  // 2, 3. The product's own files.
  command.result = 0;
  if (!command.isModify && command.step != u"get") {
    command.result = RunUpdateStep(command.release, command.step, download, install,
                                   GetArgValue(args, u"scope"));
    if (command.result >= 0 && InstallsFiles(command.step)) {
      command.result = ApplyUpdate(install, download, command.release);
      // Nothing installed, or not secured: the command ends here, add-ons untouched, the
      // service left as it is and the cached documents kept.
      if (command.result <= 0) return command.result;
    }
  }

  // 4. The add-on catalogue for the installed platform.
  std::shared_ptr<AddonMap> addons;
  if (command.catalogue) {
    Platform platform = ProbePlatform(args, values, command.release);
    Log("probed platform: service ", platform.coreArch, ", agent ", platform.agentArch,
        ", framework ", platform.framework);
    addons = ReadAddonCatalogue(AsObject(*command.catalogue), platform.coreArch, platform.agentArch,
                                platform.framework);
    if (!addons) {
      ConsoleWriteLine(u"No addons found!");
      if (command.isModify) return kExitNothingPending;
    } else if (!VerifyAddonSignatures(addons)) {
      addons.reset();
      ConsoleWriteLine(u"INVALID addons.json SIGNATURE !!!");
      if (command.isModify) return kExitBadSignature;
    }
  }

  // 5. Add-ons to add.
  if (command.step != u"get" && addons) {
    if (command.action == u"install") {
      for (const auto& [key, addon] : *addons) {
        if (addon && addon->isDefault && !Contains(command.removeList, key) &&
            !Contains(command.addList, key))
          command.addList.push_back(key);
      }
    }
    for (const std::u16string& id : command.addList) {
      auto found = addons->find(LowerAddonId(id));
      std::shared_ptr<SAddon> addon = found == addons->end() ? nullptr : found->second;
      if (!addon) {
        ConsoleWriteLine(u"Addon Not Found");
        Log("add-on ", id, " is not in the catalogue");
        command.result = command.isModify ? kExitAddonUnknown : 0;
        continue;
      }
      ConsoleWriteLine(u"Downloading addon " + id);
      command.result = DownloadAddon(addon, download, FetchesFiles(command.step));
      if (command.result < 0) {
        if (!command.isModify) command.result = 0;
        continue;
      }
      if (!InstallsFiles(command.step)) continue;
      std::shared_ptr<SAddon> installed = LoadInstalledAddon(install, id);
      if (installed && !installed->installPath.empty()) {
        ConsoleWriteLine(u"Updating addon " + id);
        UninstallAddon(installed, install);
      } else {
        ConsoleWriteLine(u"Installing addon " + id);
      }
      command.result = InstallAddon(addon, download, install);
      if (command.result >= 0) {
        SaveInstalledAddon(addon, install);
        DeleteAddonDownloadDir(download, addon->id);
      } else if (!command.isModify) {
        command.result = 0;
      }
    }
  }

  // 6. Add-ons to remove.
  if (command.step != u"get") {
    for (const std::u16string& id : command.removeList) {
      std::shared_ptr<SAddon> installed = LoadInstalledAddon(install, id);
      if (!installed) {
        Log("add-on ", id, " is not installed: no usable record in ", install, "\\addons");
        command.result = command.isModify ? kExitAddonUnknown : 0;
        continue;
      }
      if (command.result < 0) {
        if (!command.isModify) command.result = 0;
        continue;
      }
      if (!InstallsFiles(command.step)) continue;
      ConsoleWriteLine(u"Removing addon " + id);
      command.result = UninstallAddon(installed, install);
      if (command.result < 0) {
        if (!command.isModify) command.result = 0;
      } else {
        DeleteInstalledAddonRecord(install, installed->id);
      }
    }
  }

  // 7, 8. Restarting and launching.
  if (restart_due) {
    SleepMilliseconds(1000);
    RunElevated(control_tool, u"start KdraSvc");
  }
  std::u16string open = GetArgValue(args, u"open");
  if (!open.empty())
    RunElevated(values.program_folder + u"\\kdralaunch.exe", u"open_agent:" + open);

  // 9. The cached documents.
  if (command.result >= 0) {
    std::optional<std::string> catalogue_text;
    if (addons) catalogue_text = WriteAddonCatalogue(addons);
    SaveCachedDocuments(command, download, catalogue_text);
  }
  return command.result;
}

}  // namespace freshen
