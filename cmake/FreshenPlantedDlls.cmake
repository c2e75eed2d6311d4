# DLLs planted beside a copy of the program under the names of system DLLs that are not
# KnownDLLs (tests/fixtures/planted_dll). They lie in a folder of their own: beside the test
# programs they would be planted in every test.
if(WIN32)
  set(FRESHEN_PLANTED_DLL_DIR "${CMAKE_BINARY_DIR}/fixtures/planted_dll")
  foreach(dll IN ITEMS winhttp version bcrypt)
    add_library(freshen_planted_${dll} SHARED tests/fixtures/planted_dll/planted_dll.c)
    set_target_properties(freshen_planted_${dll} PROPERTIES
      OUTPUT_NAME ${dll} PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${FRESHEN_PLANTED_DLL_DIR}")
    add_dependencies(freshen_test_support freshen_planted_${dll})
  endforeach()
endif()
