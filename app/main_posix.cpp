// The Linux entry: argv after the program's name is the ArgList.
#include <string>

#include "app/args.h"
#include "app/exit_codes.h"
#include "app/startup.h"
#include "base/system/os_version.h"
#include "base/text/text.h"

int main(int argc, char** argv) {
  freshen::InitOsVersion();
  freshen::ArgList args;
  std::u16string tail;
  for (int i = 1; i < argc; ++i) {
    args.push_back(freshen::Utf8ToWide(argv[i]));
    if (i > 1) tail.push_back(u' ');
    tail += args.back();
  }
  freshen::PathsToBackslashes(&args);
  return freshen::ShellExitStatus(freshen::FreshenMain(tail, args));
}
