# The recorder: a small program that stands in for the product's tools and installers in tests.
# It is signed with the development key after each build (recorder.sig beside it), so that it
# can play a signed installer.
# A second build of it, never signed and recording "tag=unsigned", plays a file that someone
# swapped in for a checked one.
if(WIN32)
  set(FRESHEN_RECORDER_SOURCE tests/fixtures/recorder/recorder_win.c)
else()
  set(FRESHEN_RECORDER_SOURCE tests/fixtures/recorder/recorder_posix.c)
endif()
add_executable(freshen_recorder ${FRESHEN_RECORDER_SOURCE})
add_executable(freshen_unsigned_recorder ${FRESHEN_RECORDER_SOURCE})
target_compile_definitions(freshen_unsigned_recorder PRIVATE RECORDER_TAG="unsigned")
find_program(FRESHEN_OPENSSL_FOR_RECORDER openssl REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET freshen_recorder POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env "OPENSSL=${FRESHEN_OPENSSL_FOR_RECORDER}"
          "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/fixtures/sign_file.py"
          "${CMAKE_SOURCE_DIR}/tests/fixtures/development_signing_key.pem"
          "$<TARGET_FILE:freshen_recorder>"
  COMMENT "Signing the recorder with the development key"
  VERBATIM)
target_compile_definitions(freshen_test_support PUBLIC
  FRESHEN_RECORDER_PATH="$<TARGET_FILE:freshen_recorder>"
  FRESHEN_UNSIGNED_RECORDER_PATH="$<TARGET_FILE:freshen_unsigned_recorder>")
add_dependencies(freshen_test_support freshen_recorder freshen_unsigned_recorder)
