// Where the Windows program's DLLs come from: the system folder only.
#pragma once

namespace freshen {

// Called first thing in each Windows entry: every DLL loaded from then on comes from the system
// folder, never from the program's folder (where a copy of the program may lie beside planted
// DLLs) nor the current one. The non-KnownDLLs the program uses (winhttp, version, bcrypt) are
// delay-loaded, and the delay-load hook defined beside this function loads each with
// LOAD_LIBRARY_SEARCH_SYSTEM32 itself, so they come from the system folder even in a program
// that has not called this.
void LoadDllsFromSystemFolderOnly();

}  // namespace freshen
