# Signed test fixtures and the Windows hash speed program.
#
# Tests under Wine cannot sign anything, so the build signs two fixture files with the
# development key, using the host's openssl through tests/fixtures/sign_file.py. Both builds make them;
# the native tests check the script's signatures as well as their own.
if(FRESHEN_TESTS)
  find_program(FRESHEN_OPENSSL_COMMAND openssl REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Windows tests sign at test time with this command, started through Wine.
  target_compile_definitions(freshen_test_support PUBLIC
    FRESHEN_OPENSSL_COMMAND="${FRESHEN_OPENSSL_COMMAND}")
  set(_fixture_dir "${CMAKE_BINARY_DIR}/fixtures")
  set(_key "${CMAKE_SOURCE_DIR}/tests/fixtures/development_signing_key.pem")
  set(_signer "${CMAKE_SOURCE_DIR}/tests/fixtures/sign_file.py")
  set(_signatures "")
  foreach(n 0 1)
    # Content of more than one 4096-byte piece, different for each n.
    string(REPEAT "Signed fixture ${n} of the Freshen tests: 0123456789abcdef\n" 100 _content)
    set(_file "${_fixture_dir}/signed_${n}.bin")
    file(CONFIGURE OUTPUT "${_file}" CONTENT "${_content}" @ONLY)
    add_custom_command(
      OUTPUT "${_file}.sig"
      COMMAND ${CMAKE_COMMAND} -E env "OPENSSL=${FRESHEN_OPENSSL_COMMAND}"
              "${Python3_EXECUTABLE}" "${_signer}" "${_key}" "${_file}"
      DEPENDS "${_file}" "${_key}" "${_signer}"
      COMMENT "Signing test fixture signed_${n}.bin with the development key"
      VERBATIM)
    list(APPEND _signatures "${_file}.sig")
  endforeach()
  add_custom_target(freshen_signed_fixtures ALL DEPENDS ${_signatures})
  foreach(_target IN LISTS FRESHEN_TEST_TARGETS)
    if(TARGET ${_target})
      add_dependencies(${_target} freshen_signed_fixtures)
    endif()
  endforeach()
endif()

# The Windows build's benchmark programs (tests/bench/hash_bench.sh and tests/bench/update_bench.sh run them
# under Wine); Google Benchmark is not available for the cross build.
if(WIN32)
  add_executable(hash_speed "${CMAKE_SOURCE_DIR}/tests/bench/hash_speed.cpp")
  target_link_libraries(hash_speed PRIVATE freshen_core)
  add_executable(update_speed "${CMAKE_SOURCE_DIR}/tests/bench/update_speed.cpp"
                              "${CMAKE_SOURCE_DIR}/tests/bench/update_speed_win.cpp")
  target_link_libraries(update_speed PRIVATE freshen_core psapi)
endif()
