// The names of the product's own folders. base/ builds their paths, but the product chooses
// the names: the program's start gives them once (SetProductFolderNames), before any of these
// folders is computed, as the entry point fills OsVersion.
#pragma once

#include <string_view>

namespace freshen {

struct ProductFolderNames {
  std::u16string_view updater;   // the private folder and the default download folder
  std::u16string_view registry;  // POSIX: the registry stand-in's folder under /var/lib
};

// Keeps names for the process; the text they view must live as long (string literals). Called
// before any other thread starts; not safe beside readers.
void SetProductFolderNames(ProductFolderNames names);

// The names given, or empty names before any were given (the folders that need them are then
// empty: no path is made from a missing name).
const ProductFolderNames& GetProductFolderNames();

}  // namespace freshen
