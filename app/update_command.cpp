// The update command: the documents (app/update_query), then the fixed sequence of stopping
// the service, updating the product, the add-ons, restarting and launching.
#include <memory>
#include <optional>
#include <string>

#include "addons/addon_trust.h"
#include "addons/download.h"
#include "addons/install.h"
#include "addons/manifest.h"
#include "app/command_result.h"
#include "app/commands.h"
#include "app/exit_codes.h"
#include "app/probes.h"
#include "app/update_query.h"
#include "base/files/files.h"
#include "base/files/private_folder.h"
#include "base/log/log.h"
#include "base/system/console.h"
#include "base/system/system.h"
#include "update/apply.h"
#include "update/run_lock.h"
#include "update/steps.h"

namespace freshen {
namespace {

// The installed platform, for picking each add-on's files.
struct Platform {
  std::u16string coreArch, agentArch, framework;
};

// The release's agent_arch and framework choose a variant only under its third signature, which
// covers them; otherwise the machine's own probes decide.
Platform ProbePlatform(const ArgList& args, const CommonValues& values,
                       const std::shared_ptr<SRelease>& release, int release_form) {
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
  if (release && release_form >= 3) {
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

// What the steps of one command share.
struct CommandRun {
  const ArgList& args;
  const CommonValues& values;
  UpdateCommand command;
  RunningResult result;
  std::shared_ptr<AddonMap> addons;
  bool restart_due = false;
  std::u16string control_tool;
  TrustContext trust;            // what the trust core checks documents against
  TrustVerdict release_verdict;  // the release's, once accepted
  RunFolders* folders;           // opened under the run lock (TakeLockAndRecover)
};

void Combine(CommandRun* run, StepKind kind, int32_t outcome) {
  CombineOutcome(&run->result, kind, outcome, run->command.isModify);
}

// 1. Stopping the service and driver.
void StopService(CommandRun* run) {
  if (!InstallsFiles(run->command.step) || !HasFlag(run->args, u"restart")) return;
  RunElevated(run->control_tool, u"scandll_silent");
  RunElevated(run->control_tool, u"stop KdraSvc");
  RunElevated(run->control_tool, u"stop KdraDrv");
  SleepMilliseconds(3000);
  RunElevated(run->control_tool, u"stop KdraDrv");
  run->restart_due = true;
}

// 2, 3. The product's own files. False when the command ends here: nothing installed, or an
// install that failed; add-ons untouched, the service left as it is and the cached documents
// kept.
bool UpdateProduct(CommandRun* run) {
  const UpdateCommand& command = run->command;
  if (command.isModify || StopsAtDocuments(command.step)) return true;
  Combine(run, StepKind::kProduct,
          RunUpdateStep(command.release, command.step, run->folders->Download(),
                        run->values.install_folder, GetArgValue(run->args, u"scope")));
  if (run->result.value < 0 || !InstallsFiles(command.step)) return true;
  int32_t applied = ApplyUpdate(run->folders, run->values.install_folder, run->folders->Download(),
                                command.release);
  // Installed whole; a release applied in part (/scope:) is not the one installed.
  if (applied >= 0 && GetArgValue(run->args, u"scope").empty()) {
    SaveReleaseState(run->values.install_folder,
                     RecordAfterInstall(*command.release, run->release_verdict, run->trust));
  }
  Combine(run, StepKind::kProduct, applied);
  return run->result.value > 0;
}

// 4. The add-on catalogue for the installed platform. False when "modify" ends here.
bool ReadCatalogue(CommandRun* run) {
  const UpdateCommand& command = run->command;
  if (!command.catalogue) return true;
  Platform platform =
      ProbePlatform(run->args, run->values, command.release, run->release_verdict.form);
  Log("probed platform: service ", platform.coreArch, ", agent ", platform.agentArch,
      ", framework ", platform.framework);
  run->addons = ReadAddonCatalogue(AsObject(*command.catalogue), platform.coreArch,
                                   platform.agentArch, platform.framework);
  if (!run->addons) {
    ConsoleWriteLine(u"No addons found!");
    if (command.isModify) run->result.value = kExitNothingPending;
    return !command.isModify;
  }
  std::shared_ptr<SAddon> failed;
  TrustVerdict verdict = CheckCatalogueTrust(*run->addons, run->trust, &failed);
  if (!verdict.ok()) {
    run->addons.reset();
    ReportCatalogueVerdict(verdict, failed, run->trust.now);
    if (command.isModify) run->result.value = kExitBadSignature;
    return !command.isModify;
  }
  return true;
}

// 5. Add-ons to add.
void AddAddons(CommandRun* run) {
  UpdateCommand& command = run->command;
  const FolderHandle* download = run->folders->Download();
  const std::u16string& install = run->values.install_folder;
  if (StopsAtDocuments(command.step) || !run->addons) return;
  if (command.action == u"install") {
    for (const auto& [key, addon] : *run->addons) {
      if (addon && addon->isDefault && !Contains(command.removeList, key) &&
          !Contains(command.addList, key))
        command.addList.push_back(key);
    }
  }
  for (const std::u16string& id : command.addList) {
    auto found = run->addons->find(LowerAddonId(id));
    std::shared_ptr<SAddon> addon = found == run->addons->end() ? nullptr : found->second;
    if (!addon) {
      ConsoleWriteLine(u"Addon Not Found");
      Log("add-on ", id, " is not in the catalogue");
      Combine(run, StepKind::kAddon, kExitAddonUnknown);
      continue;
    }
    ConsoleWriteLine(u"Downloading addon " + id);
    int32_t outcome = DownloadAddon(addon, download, FetchesFiles(command.step));
    Combine(run, StepKind::kAddon, outcome);
    if (outcome < 0 || !InstallsFiles(command.step)) continue;
    std::shared_ptr<SAddon> installed = LoadInstalledAddon(install, id);
    if (installed && !installed->installPath.empty()) {
      ConsoleWriteLine(u"Updating addon " + id);
      UninstallAddon(installed, install);
    } else {
      ConsoleWriteLine(u"Installing addon " + id);
    }
    outcome = InstallAddon(run->folders, addon, download, install);
    if (outcome >= 0) {
      // Without its record the add-on could never be removed: that is a failed step.
      int32_t recorded = SaveInstalledAddon(addon, install);
      if (recorded < 0) outcome = recorded;
      // Once one came under the third signature, a weaker catalogue cannot come back.
      if (recorded >= 0 && AddonTrustForm(addon, run->trust.root.signing) >= 3 &&
          !MarkAddonThirdSigned(install))
        Log("the add-ons' third signature could not be recorded in ", install, "\\addons");
      DeleteAddonDownloadDir(download, addon->id);
    }
    Combine(run, StepKind::kAddon, outcome);
  }
}

// 6. Add-ons to remove.
void RemoveAddons(CommandRun* run) {
  const UpdateCommand& command = run->command;
  const std::u16string& install = run->values.install_folder;
  if (StopsAtDocuments(command.step)) return;
  for (const std::u16string& id : command.removeList) {
    std::shared_ptr<SAddon> installed = LoadInstalledAddon(install, id);
    if (!installed) {
      Log("add-on ", id, " is not installed: no usable record in ", install, "\\addons");
      Combine(run, StepKind::kAddon, command.isModify ? kExitAddonUnknown : 0);
      continue;
    }
    // A failure left by an earlier operation skips the removal.
    if (run->result.value < 0) {
      Combine(run, StepKind::kAddon, run->result.value);
      continue;
    }
    if (!InstallsFiles(command.step)) continue;
    ConsoleWriteLine(u"Removing addon " + id);
    int32_t outcome = UninstallAddon(installed, install);
    if (outcome >= 0) DeleteInstalledAddonRecord(install, installed->id);
    Combine(run, StepKind::kAddon, outcome);
  }
}

// 7, 8. Restarting and launching.
void RestartAndLaunch(CommandRun* run) {
  if (run->restart_due) {
    SleepMilliseconds(1000);
    RunElevated(run->control_tool, u"start KdraSvc");
  }
  std::u16string open = GetArgValue(run->args, u"open");
  if (!open.empty())
    RunElevated(run->values.program_folder + u"\\kdralaunch.exe", u"open_agent:" + open);
}

// 9. The cached documents: settled only after a success, so that a failed run's next run (whole
// or /step:apply) finds them and finishes the job.
void SettleCache(CommandRun* run) {
  if (run->result.value < 0) return;
  std::optional<std::string> catalogue_text;
  if (run->addons) catalogue_text = WriteAddonCatalogue(run->addons);
  run->command.result = run->result.value;
  SaveCachedDocuments(run->command, *run->folders, catalogue_text);
}

// One run at a time, and an apply that a kill interrupted is finished or undone first.
int32_t TakeLockAndRecover(RunLock* lock, RunFolders* folders) {
  // The run's private folder, opened once here and used through that handle for the run.
  if (!OpenRunPrivateFolder(folders)) {
    ConsoleWriteLine(u"The private folder " + GetUpdaterTempDir() + u" cannot be used");
    return kExitNoPrivateFolder;
  }
  switch (TakeRunLock(&folders->private_folder, kRunLockWaitMs, lock)) {
    case RunLockResult::kHeld:
      break;
    case RunLockResult::kBusy:
      return kRunLockBusy;
    case RunLockResult::kFailed:
      return kExitLockFailed;
  }
  return RecoverInterruptedApply(*folders) == ApplyRecovery::kFailed ? kExitApplyUnfinished : 0;
}

}  // namespace

int32_t RunUpdateCommand(const ArgList& args, const CommonValues& values) {
  RunFolders folders;
  folders.download_path = values.download_folder;
  CommandRun run{args,
                 values,
                 SetUpUpdateCommand(args),
                 RunningResult(),
                 nullptr,
                 false,
                 values.program_folder + u"\\KdraCtl.exe",
                 TrustContext(),
                 TrustVerdict(),
                 &folders};
  UpdateCommand& command = run.command;
  RunLock lock;
  if (int32_t refused = TakeLockAndRecover(&lock, &folders); refused < 0) return refused;

  if (ReadsCache(command.step)) {
    if (!LoadCachedDocuments(&command, &folders)) return command.result;
  } else if (!FetchUpdateDocuments(args, &command, values.target_arch, &folders)) {
    return command.result;
  }
  // Checked when fetched and again at every later step that reads the cached copy.
  bool root_advanced = false;
  if (int32_t refused =
          SetUpTrust(command, values.install_folder, SecondsNowUtc(), &run.trust, &root_advanced);
      refused != 0)
    return refused;
  if (command.release) {
    run.release_verdict =
        CheckReleaseTrust(*command.release, QueryOf(args, command, values.target_arch), run.trust);
    int32_t refused = ReportReleaseVerdict(run.release_verdict, *command.release, run.trust,
                                           values.install_folder);
    if (refused != 0) return refused;
    DropUnsignedPatches(run.release_verdict, command.release.get());
    DropUnsignedRemovals(run.release_verdict, command.release.get());
  }
  // A newer root is kept once it verified (and, over a damaged stored one, once the release
  // asked for by name was accepted under it), so that later runs and steps check against it.
  if (root_advanced && (!run.trust.root_damaged || command.release) &&
      !SaveTrustRoot(values.install_folder, run.trust))
    Log("the root of trust could not be stored in ", values.install_folder, "\\addons");
  // Add-ons asked for but no catalogue came (server not reached, or no "addons" in its
  // answer): nothing could be added, which must not end as a success. The cached documents
  // answer the same way when their catalogue is missing.
  if (command.isModify && !command.addList.empty() && !command.catalogue) {
    ConsoleWriteLine(u"No addons found!");
    return kExitNothingPending;
  }

  StopService(&run);
  if (!UpdateProduct(&run)) return run.result.value;
  if (!ReadCatalogue(&run)) return run.result.value;
  AddAddons(&run);
  RemoveAddons(&run);
  RestartAndLaunch(&run);
  SettleCache(&run);
  return run.result.value;
}

}  // namespace freshen
