#include "app/commands.h"
#include "app/console.h"
#include "app/exit_codes.h"

namespace freshen {

void ReportNotBuilt(std::u16string_view command) {
  std::u16string line = u"The command '";
  line.append(command).append(u"' is not built yet");
  ConsoleWriteLine(line);
}

int32_t RunDownloadCommand(const ArgList&, const std::u16string&) {
  ReportNotBuilt(u"download");
  return kExitUsage;
}

int32_t PrintUrl(const std::u16string&) {
  ReportNotBuilt(u"print");
  return kExitUsage;
}

int32_t RunSetupCommand(const ArgList&) {
  ReportNotBuilt(u"run_setup");
  return kExitUsage;
}

void RunElevated(const std::u16string&, const std::u16string&) {}

}  // namespace freshen
