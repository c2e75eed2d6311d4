#include "app/helper_commands.h"

#include "app/commands.h"
#include "app/console.h"
#include "app/exit_codes.h"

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
        c == u'|' || c == u'?' || c == u'*')
      return false;
  }
  return true;
}

std::u16string SetupFileName(std::u16string_view source) {
  size_t at = source.rfind(u'\\');
  return std::u16string(at == std::u16string_view::npos ? source : source.substr(at + 1));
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
