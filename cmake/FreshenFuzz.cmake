# libFuzzer targets: each <module>/x_fuzz.cpp becomes the program x_fuzz (clang only).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (use the fuzz preset)")
endif()
freshen_collect(FUZZ_SOURCES "*_fuzz.cpp" ${FRESHEN_MODULES})
set(FRESHEN_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
# The libraries get the coverage and sanitizer instrumentation too, without libFuzzer's main.
foreach(_library IN LISTS FRESHEN_LIBRARIES)
  target_compile_options(${_library} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endforeach()
# Whatever links them (the program too) needs the sanitizer runtimes.
target_link_options(freshen_base_core INTERFACE -fsanitize=address,undefined)
foreach(src IN LISTS FUZZ_SOURCES)
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${name} "${src}")
  target_compile_options(${name} PRIVATE ${FRESHEN_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${FRESHEN_FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE freshen_core)
endforeach()
