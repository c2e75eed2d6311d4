// Reading one text value of the registry, under HKEY_LOCAL_MACHINE only.
//
// Windows: RegOpenKeyExW and RegQueryValueExW. POSIX has no registry; its stand-in is a folder
// tree (one folder per key, one file per value holding the value's text as UTF-8, nothing
// else) under the folder that the environment variable KDRA_REGISTRY_ROOT names, else under
// /var/lib/ + the product's registry folder name (GetProductFolderNames; none given: no value);
// HKEY_LOCAL_MACHINE is its folder "HKEY_LOCAL_MACHINE". Key and value names are matched without
// regard to ASCII letter case there, as Windows matches them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace freshen {

// The buffer a value is read into, in UTF-16 code units (8192 bytes).
inline constexpr size_t kRegistryValueUnits = 4096;

// The text of value_name under key_path ("HKEY_LOCAL_MACHINE\<sub-key path>"; the root name
// compared ignoring ASCII case; a path without a backslash is the root alone), up to its first
// NUL and never beyond kRegistryValueUnits. "" when the root is another one (nothing is read
// then), the key cannot be opened, the value is missing, or it is larger than the buffer. The
// value's type is not examined and nothing in it is expanded.
std::u16string ReadRegistryString(std::u16string_view key_path, std::u16string_view value_name);

// The platform's read: opens sub_key of HKEY_LOCAL_MACHINE for reading and queries value_name
// into buffer (kRegistryValueUnits units, zero-filled by the caller). False when the key
// cannot be opened or the value is missing or does not fit. Windows: KEY_READ, no view flags.
// POSIX: a value file larger than the buffer's 8192 bytes is not read past them, and its text,
// converted to UTF-16, must leave room for a NUL after it, as a stored text value has one.
bool QueryLocalMachineValue(std::u16string_view sub_key, std::u16string_view value_name,
                            char16_t* buffer);

}  // namespace freshen
