# Delay-loaded system DLLs of the Windows build. winhttp.dll, version.dll and bcrypt.dll are not
# KnownDLLs: as static imports the loader would take them from the program's folder before the
# program's first line runs, so a DLL planted beside a copy of the program would run inside it.
# Delay-loaded, they load at their first call, through the notify hook in
# base/system/system_dlls_win.cpp, from the system folder only. shell32.dll too: it is a KnownDLL on
# Windows, but under Wine its user32.dll imports version.dll, which a static shell32 import would
# then take from the program's folder.
# The delay-load import library of each is made from the export list of mingw-w64's own import
# library, so that every function it offers stays available.
set(FRESHEN_DELAY_LOAD_LIBS "")
set(_delay_dir "${CMAKE_BINARY_DIR}/delayload")
file(MAKE_DIRECTORY "${_delay_dir}")
foreach(dll IN ITEMS winhttp version bcrypt shell32)
  find_library(FRESHEN_IMPORT_LIB_${dll} NAMES ${dll} REQUIRED NO_CACHE)
  execute_process(COMMAND "${CMAKE_NM}" "${FRESHEN_IMPORT_LIB_${dll}}"
                  OUTPUT_VARIABLE _symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z0-9_@]+" _exports "${_symbols}")
  list(TRANSFORM _exports REPLACE "^[0-9a-fA-F]+ T " "")
  list(REMOVE_DUPLICATES _exports)
  list(SORT _exports)
  list(JOIN _exports "\n" _lines)
  file(WRITE "${_delay_dir}/${dll}.def" "LIBRARY ${dll}.dll\nEXPORTS\n${_lines}\n")
  # dlltool names the library's symbols (__DLL_HANDLE_...) after the output path as given: a
  # bare file name, run in its folder, keeps the build folder out of the programs' bytes.
  execute_process(COMMAND "${CMAKE_DLLTOOL}" --input-def ${dll}.def --dllname ${dll}.dll
                          --output-delaylib lib${dll}_delay.a
                  WORKING_DIRECTORY "${_delay_dir}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND FRESHEN_DELAY_LOAD_LIBS "${_delay_dir}/lib${dll}_delay.a")
endforeach()
