/*
 * Holds one process-wide record of folder names, replaced whole and without a lock.
 */
#include "base/system/folder_names.h"

namespace freshen {
namespace {

ProductFolderNames g_names;

}  // namespace

void SetProductFolderNames(ProductFolderNames names) { g_names = names; }

const ProductFolderNames& GetProductFolderNames() { return g_names; }

}  // namespace freshen
