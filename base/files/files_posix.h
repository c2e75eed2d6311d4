// POSIX backend only: the choice of the private folder, apart from the environment it reads.
#pragma once

#include <string>

namespace freshen {

// The private folder as a system path, NAME being the product's updater folder name: "/var/lib/
// NAME" for root; otherwise xdg_cache_home when it is an absolute path, else home + "/.cache",
// followed by "/NAME". Empty when neither gives an absolute folder or no name was given. Either
// argument may be null.
std::string UpdaterTempDirFor(bool is_root, const char* xdg_cache_home, const char* home);

// The default download folder as a system path (see DefaultDownloadFolder); temp_folder is
// GetTempFolder()'s system path. xdg_runtime_dir may be null.
std::string DownloadFolderFor(bool is_root, unsigned uid, const char* xdg_runtime_dir,
                              const std::string& temp_folder);

}  // namespace freshen
