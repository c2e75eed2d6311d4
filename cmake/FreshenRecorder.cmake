# The recorder: a small program that stands in for the product's tools and installers in tests.
if(WIN32)
  add_executable(freshen_recorder tests/fixtures/recorder/recorder_win.c)
else()
  add_executable(freshen_recorder tests/fixtures/recorder/recorder_posix.c)
endif()
target_compile_definitions(freshen_test_support PUBLIC
  FRESHEN_RECORDER_PATH="$<TARGET_FILE:freshen_recorder>")
add_dependencies(freshen_test_support freshen_recorder)
