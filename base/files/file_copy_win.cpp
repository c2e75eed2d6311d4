/*
 * Leaves the whole copy to CopyFileW, whose FALSE argument lets it replace an existing target.
 */
#include <windows.h>

#include <string>

#include "base/files/file_copy.h"

namespace freshen {

bool CopyOneFile(std::u16string_view from, std::u16string_view to, bool) {
  // A view need not end in the NUL that CopyFileW relies on.
  std::u16string f(from), t(to);
  return CopyFileW(reinterpret_cast<const wchar_t*>(f.c_str()),
                   reinterpret_cast<const wchar_t*>(t.c_str()), FALSE) != 0;
}

}  // namespace freshen
