# PE files for the probe tests, made with the host's mingw-w64 compilers at build time (the
# Windows tests run under Wine and cannot run compilers themselves).
find_program(FRESHEN_MINGW64_CC NAMES x86_64-w64-mingw32-gcc REQUIRED)
find_program(FRESHEN_MINGW32_CC NAMES i686-w64-mingw32-gcc REQUIRED)
find_program(FRESHEN_WINDRES64 NAMES x86_64-w64-mingw32-windres REQUIRED)
find_program(FRESHEN_WINDRES32 NAMES i686-w64-mingw32-windres REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_probe_src "${CMAKE_SOURCE_DIR}/tests/fixtures/probe")
set(_probe_out "${CMAKE_BINARY_DIR}/fixtures/probe")
set(_derived probe_arm64.exe probe_armnt.exe probe_cut.exe probe_headers_only.exe
             probe_text.txt probe_short.bin probe_dos.exe
             probe_bad_signature.exe probe_other_key.exe probe_short_block_length.exe
             probe_16bit_block.exe probe_short_resource.exe probe_tiny_resource.exe
             probe_small_virtual_size.exe probe_unaligned_raw_pointer.exe probe_wide_type_id.exe
             probe_named_count.exe probe_pe_letters.exe probe_overlapping_sections.exe
             probe_neutral_language.exe probe_primary_language.exe probe_other_languages.exe)
list(TRANSFORM _derived PREPEND "${_probe_out}/")
add_custom_command(
  OUTPUT "${_probe_out}/probe_x64.exe" "${_probe_out}/probe_x86.dll" "${_probe_out}/probe_v1.exe"
         "${_probe_out}/probe_noversion.exe" "${_probe_out}/probe_id2.exe"
         "${_probe_out}/probe_two_languages.exe" ${_derived}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_probe_out}"
  COMMAND ${FRESHEN_WINDRES64} "${_probe_src}/version_6830.rc" -O coff -o "${_probe_out}/v6830_64.o"
  COMMAND ${FRESHEN_WINDRES32} "${_probe_src}/version_6831.rc" -O coff -o "${_probe_out}/v6831_32.o"
  COMMAND ${FRESHEN_WINDRES64} "${_probe_src}/version_1000.rc" -O coff -o "${_probe_out}/v1000_64.o"
  COMMAND ${FRESHEN_WINDRES64} "${_probe_src}/version_id2.rc" -O coff -o "${_probe_out}/vid2_64.o"
  COMMAND ${FRESHEN_WINDRES64} "${_probe_src}/version_two_languages.rc" -O coff
          -o "${_probe_out}/vlang_64.o"
  COMMAND ${FRESHEN_MINGW64_CC} -O1 -s "${_probe_src}/probe_main.c" "${_probe_out}/v6830_64.o"
          -o "${_probe_out}/probe_x64.exe"
  COMMAND ${FRESHEN_MINGW32_CC} -O1 -s -shared "${_probe_src}/probe_main.c"
          "${_probe_out}/v6831_32.o" -o "${_probe_out}/probe_x86.dll"
  COMMAND ${FRESHEN_MINGW64_CC} -O1 -s "${_probe_src}/probe_main.c" "${_probe_out}/v1000_64.o"
          -o "${_probe_out}/probe_v1.exe"
  COMMAND ${FRESHEN_MINGW64_CC} -O1 -s "${_probe_src}/probe_main.c"
          -o "${_probe_out}/probe_noversion.exe"
  COMMAND ${FRESHEN_MINGW64_CC} -O1 -s "${_probe_src}/probe_main.c" "${_probe_out}/vid2_64.o"
          -o "${_probe_out}/probe_id2.exe"
  COMMAND ${FRESHEN_MINGW64_CC} -O1 -s "${_probe_src}/probe_main.c" "${_probe_out}/vlang_64.o"
          -o "${_probe_out}/probe_two_languages.exe"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tests/fixtures/make_probe_fixtures.py" "${_probe_out}"
  DEPENDS "${_probe_src}/probe_main.c" "${_probe_src}/version_6830.rc"
          "${_probe_src}/version_6831.rc" "${_probe_src}/version_1000.rc"
          "${_probe_src}/version_id2.rc" "${_probe_src}/version_two_languages.rc"
          "${CMAKE_SOURCE_DIR}/tests/fixtures/make_probe_fixtures.py"
  COMMENT "Making the probe fixtures"
  VERBATIM)
add_custom_target(freshen_probe_fixtures ALL DEPENDS "${_probe_out}/probe_x64.exe")
add_dependencies(freshen_test_support freshen_probe_fixtures)
