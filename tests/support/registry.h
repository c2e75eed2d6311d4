// Registry values for tests: written where ReadRegistryString reads them (Windows: the
// registry of the Wine prefix; POSIX: the folder tree under $KDRA_REGISTRY_ROOT, which a test
// points at a scratch folder of its own with UseScratchRegistry first).
#pragma once

#include <string>

namespace freshen::test {

// POSIX: sets KDRA_REGISTRY_ROOT to folder (made if missing) for this process and its
// children. Windows: nothing (the prefix's registry is used; tests use keys of their own).
void UseScratchRegistry(const std::u16string& folder);

// The key path under HKEY_LOCAL_MACHINE that belongs to the running test alone:
// "SOFTWARE\KeldoraneTests\" + PerTestName(name).
std::u16string TestRegistryKey(const std::string& name);

// Writes value as a text value (REG_SZ, stored with its NUL; POSIX: the file holds the text
// alone) under root\sub_key, root being "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER", creating
// the key. False when that fails.
bool SetRegistryValue(const std::u16string& root, const std::u16string& sub_key,
                      const std::u16string& name, const std::u16string& value);

// Deletes root\sub_key with everything under it; a missing key is fine.
void DeleteRegistryKey(const std::u16string& root, const std::u16string& sub_key);

}  // namespace freshen::test
