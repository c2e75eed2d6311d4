// The commands that the dispatch reaches. Each returns the program's exit code.
#pragma once

#include <cstdint>
#include <string>

#include "app/args.h"
#include "app/startup.h"

namespace freshen {

// "download" URL [/name:file]: the URL's body into a file of the download folder. 0, -1, -4.
int32_t RunDownloadCommand(const ArgList& args, const std::u16string& download_folder);

// "print" URL: the body onto the console as narrow text. 0 or -4; with explain, a URL that is
// not fetched or a server not reached is said in one line.
int32_t PrintUrl(const std::u16string& url, bool explain = false);

// "run_setup" installer: checks the installer's signature (under the signing keys of the root
// of trust that install_folder holds, CurrentSigningKeys) and starts it. 0, -6, -8, -10; a
// stored root that cannot be read gives -6 with its "DAMAGED ..." line before anything is copied.
int32_t RunSetupCommand(const ArgList& args, const std::u16string& install_folder);

// "update", "upgrade", "install", "modify".
int32_t RunUpdateCommand(const ArgList& args, const CommonValues& values);

// Starts a program with administrative rights, hidden, and waits until it ends. Writes the
// echo line "KdraCtl.exe " + arguments first; nothing is reported on failure.
void RunElevated(const std::u16string& program, const std::u16string& arguments);

}  // namespace freshen
