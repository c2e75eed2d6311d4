#include "app/usage.h"

#include "base/console.h"

namespace freshen {

const std::u16string_view kUsageLines[22] = {
    u"Keldorane Update Utility - Usage",
    u"================================",
    u"",
    u"Update to the latest version in a given release channel",
    u"\tFreshen.exe [update|upgrade] software (/channel:[stable|preview|live]) {Options}",
    u"",
    u"Update to the latest update of a specific version",
    u"\tFreshen.exe [update|upgrade] software (/version:[a.bb.c]) (/update:[d]) {Options}",
    u"",
    u"Options:",
    u"\t/scope:[full|core|meta|lang|tmpl]",
    u"\t\tfull - update all components",
    u"\t\tcore - core components (for classic, same as full)",
    u"\t\tmeta - update metadata (lang and tmpl)",
    u"\t\tlang - update language files",
    u"\t\ttmpl - update Templates.ini",
    u"\t/step:[get|scan|prepare|apply]",
    u"\t\tget - download updated information to update.json",
    u"\t\tscan - check for updates, use existing update.json if present",
    u"\t\tprepare - download updates, but don't install",
    u"\t\tapply - install updates",
    u"",
};

void PrintUsage() {
  for (auto line : kUsageLines) ConsoleWriteLine(line);
}

}  // namespace freshen
