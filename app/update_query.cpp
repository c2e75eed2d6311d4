#include "app/update_query.h"

#include <string>

#include "app/exit_codes.h"
#include "base/buffer.h"
#include "base/console.h"
#include "base/file_io.h"
#include "base/files.h"
#include "base/log.h"
#include "base/os_version.h"
#include "base/private_folder.h"
#include "base/system.h"
#include "base/web.h"
#include "build_config.h"

namespace freshen {
namespace {

std::u16string Decimal(uint32_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string Channel(const ArgList& args) {
  std::u16string channel = GetArgValue(args, u"channel");
  return channel.empty() ? GetArgValue(args, u"release") : channel;
}

// The document at path when it can be read (up to the cache limit) and its root is an object.
JsonValuePtr ReadCachedObject(const std::u16string& path) {
  HeapBuffer data;
  if (NtStatus read = ReadFileData(path, kMaxCachedDocument, &data); !NtSuccess(read))
    return Log("cached document ", path, " not used: ", StatusText(read)), nullptr;
  JsonValuePtr root = JsonParse(data.data());
  if (!root || Kind(*root) != JsonKind::Object)
    return Log("cached document ", path, " not used: no JSON object"), nullptr;
  Log("cached document ", path, " used");
  return root;
}

}  // namespace

UpdateCommand SetUpUpdateCommand(const ArgList& args) {
  UpdateCommand command;
  command.action = args[0];
  command.isModify = command.action == u"modify";
  command.wantsAddons = command.isModify || command.action == u"install";
  command.software = command.isModify ? u"keldorane-addons" : args[1];
  command.addList = SplitString(GetArgValue(args, u"add", u""), u",");
  command.removeList = SplitString(GetArgValue(args, u"remove", u""), u",");
  command.step = GetArgValue(args, u"step");
  return command;
}

std::u16string QueryLanguage(std::u16string locale) {
  if (locale.size() >= 3 && locale[2] == u'-') locale[2] = u'_';
  return locale;
}

bool BuildUpdateQuery(const ArgList& args, const UpdateCommand& command,
                      std::u16string_view target_arch, std::u16string_view language,
                      std::u16string* query) {
  std::u16string q = u"/update.php?software=" + command.software;
  q.append(u"&action=").append(command.action);
  if (!command.isModify) {
    std::u16string channel = Channel(args);
    std::u16string version = GetArgValue(args, u"version");
    if (channel.empty() && version.empty()) return false;
    if (!channel.empty()) q.append(u"&channel=").append(channel);
    if (!version.empty()) {
      q.append(u"&version=").append(version);
      std::u16string update = GetArgValue(args, u"update");
      if (!update.empty()) q.append(u"&update=").append(update);
    }
  }
  const OsVersionInfo& os = OsVersion();
  q.append(u"&system=windows-")
      .append(Decimal(os.dwMajorVersion))
      .append(u".")
      .append(Decimal(os.dwMinorVersion))
      .append(u".")
      .append(Decimal(os.dwBuildNumber))
      .append(u"-")
      .append(target_arch);
  q.append(u"&language=").append(language);
  *query = std::move(q);
  return true;
}

void TakeAnswer(const ArgList& args, JsonValue* answer, UpdateCommand* command) {
  if (answer == nullptr || Kind(*answer) != JsonKind::Object) return;
  JsonObject& root = AsObject(*answer);
  if (!command->isModify) {
    bool by_version = !GetArgValue(args, u"version").empty() && Channel(args).empty();
    const JsonValue* member = root.Find(by_version ? u"update" : u"release");
    if (member != nullptr && Kind(*member) == JsonKind::Object) {
      command->release = ReleaseFromJson(AsObject(*member));
    }
  }
  if (command->wantsAddons) {
    JsonValue* addons = root.Find(u"addons");
    if (addons != nullptr && Kind(*addons) == JsonKind::Object) {
      // Taken out of the answer, which is freed without it.
      command->catalogue.emplace(std::move(*addons));
    }
  }
}

bool FetchUpdateDocuments(const ArgList& args, UpdateCommand* command,
                          std::u16string_view target_arch, std::u16string_view download_folder) {
  std::u16string query;
  if (!BuildUpdateQuery(args, *command, target_arch, QueryLanguage(GetUserLocaleName()), &query)) {
    command->result = kExitUsage;
    return false;
  }
  // The download folder holds what arrives until it is checked: made owner-only where that
  // applies; one that cannot be used makes the later writes fail on their own. Under
  // LocalSystem it is the private folder itself, which must then be made as the private folder
  // is: made any other way, the securing step would take it over and lose the downloads.
  if (IsSameFolder(download_folder, GetUpdaterTempDir())) {
    PreparePrivateFolder(std::u16string(download_folder));
  } else {
    CreateDownloadFolder(download_folder);
  }
  command->fromServer = true;
  HeapBuffer body;
  uint32_t size = 0;
  if (!WebGet(kUpdateHost, query, kMaxServerAnswerLength, &body, &size)) {
    Log("the update server gave no answer; going on without documents");
    return true;  // not reached: the command goes on without documents
  }
  JsonValuePtr answer = JsonParse(body.data());
  body = HeapBuffer();
  TakeAnswer(args, answer.get(), command);
  answer.reset();
  if (!command->isModify && !command->release) {
    ConsoleWriteLine(u"No update found !!!");
    command->result = kExitNoUpdate;
    return false;
  }
  return true;
}

bool LoadCachedDocuments(UpdateCommand* command, std::u16string_view download_folder) {
  std::u16string folder(download_folder);
  if (!command->isModify) {
    JsonValuePtr root = ReadCachedObject(folder + kCachedRelease);
    if (root) command->release = ReleaseFromJson(AsObject(*root));
    if (!command->release) {
      ConsoleWriteLine(u"No pending update found!");
      command->result = kExitNothingPending;
      return false;
    }
  }
  bool read_catalogue = command->action == u"install" ||
                        (command->isModify && !command->addList.empty());
  if (read_catalogue) {
    JsonValuePtr root = ReadCachedObject(folder + kCachedCatalogue);
    if (root) {
      command->catalogue.emplace(std::move(*root));
    } else if (command->isModify) {
      ConsoleWriteLine(u"No addons found!");
      command->result = kExitNothingPending;
      return false;
    }
  }
  return true;
}

void SaveCachedDocuments(const UpdateCommand& command, std::u16string_view download_folder,
                         const std::optional<std::string>& catalogue_text) {
  std::u16string folder(download_folder);
  const bool all_done = command.step.empty() || command.step == u"apply";
  if (!command.isModify) {
    std::u16string path = folder + kCachedRelease;
    if (all_done || (command.result == 0 && command.step != u"get")) {
      DeleteOneFile(path);
    } else if (command.fromServer && command.release) {
      // Never written from an absent release (step "get" without a reachable server).
      std::string text = ReleaseToJson(command.release);
      WriteFileData(path, text.data(), static_cast<uint32_t>(text.size()));
    }
  }
  if (command.wantsAddons && catalogue_text) {
    std::u16string path = folder + kCachedCatalogue;
    if (all_done) {
      DeleteOneFile(path);
    } else if (command.fromServer) {
      WriteFileData(path, catalogue_text->data(), static_cast<uint32_t>(catalogue_text->size()));
    }
  }
}

}  // namespace freshen
