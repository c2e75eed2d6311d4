# Test binaries. The file name decides where a test goes:
#   x_test.cpp               unit and end-to-end tests, no network
#   x_net_test.cpp           tests that need the local HTTPS server: each test process runs in a
#                            private network and mount namespace of its own (tests/netns_run.sh)
#   x_private_test.cpp       tests that use the private folder: on Linux each test process runs
#                            in a mount namespace of its own whose /var/lib and /var/cache are
#                            overlays with a scratch upper layer (tests/private_run.sh), so that
#                            no two tests, nor two checkouts, share it; under Wine the private
#                            folder lies in the build directory's prefix, and each test process
#                            runs on an overlay of that prefix (tests/netns_run.sh)
#   x_net_private_test.cpp   both
# On Windows every test binary runs under Wine, in one prefix per build directory.
include(GoogleTest)

if(WIN32)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set(FRESHEN_GTEST_LIBS GTest::gmock GTest::gtest)
else()
  find_package(GTest REQUIRED)
  set(FRESHEN_GTEST_LIBS GTest::gmock GTest::gtest)
endif()

# The public test vectors (their sources and licences: tests/vectors/README.md).
unset(FRESHEN_TESTDATA_DIR CACHE)  # a setting of older build folders
set(FRESHEN_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/tests/vectors")

# A file link at a log's name, made here: a Windows test under Wine cannot make one itself.
set(_log_link_dir "${CMAKE_BINARY_DIR}/fixtures/log_link")
file(MAKE_DIRECTORY "${_log_link_dir}")
file(WRITE "${_log_link_dir}/victim.txt" "precious\n")
file(CREATE_LINK victim.txt "${_log_link_dir}/run.log" SYMBOLIC)

# Support code shared by the tests (running the built program, paths, fixtures).
freshen_collect(TEST_SUPPORT_SOURCES "*.cpp" tests/support)
add_library(freshen_test_support STATIC ${TEST_SUPPORT_SOURCES})
# It uses base/, json/ and update/ only, so that a module's tests link no module above it.
target_link_libraries(freshen_test_support PUBLIC freshen_update ${FRESHEN_GTEST_LIBS})
if(WIN32)
  target_link_libraries(freshen_test_support PUBLIC psapi)  # GetProcessMemoryInfo
endif()
target_compile_definitions(freshen_test_support PUBLIC
  FRESHEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  FRESHEN_BINARY_DIR="${CMAKE_BINARY_DIR}"
  FRESHEN_TESTDATA_DIR="${FRESHEN_TESTDATA_DIR}"
  FRESHEN_PROGRAM_PATH="$<TARGET_FILE:freshen_program>")
add_dependencies(freshen_test_support freshen_program)
# The vendor tool is run by its tests as a built program (and its parts are linked into them).
# The cross tests of the two tools also run the other build's tool, which run_tests.sh builds
# before any test runs: from the Windows tests the Linux tool (Wine starts it as a Linux
# program), from the Linux tests the Windows tool through the Windows build's Wine prefix.
target_compile_definitions(freshen_test_support PUBLIC
  FRESHEN_PUBLISH_PATH="$<TARGET_FILE:freshen_publish>")
add_dependencies(freshen_test_support freshen_publish)
if(WIN32)
  target_compile_definitions(freshen_test_support PUBLIC
    FRESHEN_OTHER_PUBLISH_PATH="${CMAKE_SOURCE_DIR}/build/native/freshen-publish")
else()
  target_compile_definitions(freshen_test_support PUBLIC
    FRESHEN_OTHER_PUBLISH_PATH="${CMAKE_SOURCE_DIR}/build/windows/freshen-publish.exe"
    FRESHEN_OTHER_WINE_RUN="${CMAKE_SOURCE_DIR}/build/windows/wine_run.sh")
endif()
include(cmake/FreshenPublishFixtures.cmake)
include(cmake/FreshenProbeFixtures.cmake)
include(cmake/FreshenRecorder.cmake)
include(cmake/FreshenPlantedDlls.cmake)

# Every test runs with a UTF-8 locale, whatever the caller's (containers and minimal systems
# have none): Wine takes the Unix side's character set from it, and turns names such as "naïve"
# into something else under the C locale.
set(FRESHEN_TEST_ENVIRONMENT ENVIRONMENT "LC_ALL=C.UTF-8")

if(WIN32)
  set(FRESHEN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file("${CMAKE_SOURCE_DIR}/tests/wine_run.sh.in" "${CMAKE_BINARY_DIR}/wine_run.sh"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_test(NAME wine_prefix
           COMMAND "${CMAKE_SOURCE_DIR}/tests/wine_prefix.sh" "${FRESHEN_WINE_PREFIX}")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 600
                       ${FRESHEN_TEST_ENVIRONMENT})
  set(FRESHEN_TEST_FIXTURES FIXTURES_REQUIRED wine)
  set(FRESHEN_EMULATOR "${CMAKE_BINARY_DIR}/wine_run.sh")
else()
  set(FRESHEN_TEST_FIXTURES "")
  set(FRESHEN_EMULATOR "")
endif()

# One test program per folder and kind, linked to that folder's library and the test support:
# <unit>_tests, <unit>_net_tests, <unit>_private_tests, <unit>_net_private_tests, where the unit
# is the folder with "/" as "_" (base_files, update, publish, end_to_end, ...). The end-to-end
# tests link everything.
set(FRESHEN_TEST_UNITS
  base/core=freshen_base_core base/text=freshen_base_text base/system=freshen_base_system
  base/files=freshen_base_files base/host=freshen_base_host base/crypto=freshen_base_crypto
  base/log=freshen_base_log base/web=freshen_base_web json=freshen_json update=freshen_update
  addons=freshen_addons app=freshen_app tools/freshen_publish=freshen_publish_lib
  tests/end_to_end=freshen_core+freshen_publish_lib)
set(FRESHEN_TEST_TARGETS "")

# freshen_test_binary(<target> <folder> <libraries> <kind: "" net private net_private>
#                     <netns ON|OFF> <private ON|OFF>)
function(freshen_test_binary target folder libraries kind netns private)
  freshen_collect(sources "*_test.cpp" ${folder})
  foreach(src IN LISTS sources)
    get_filename_component(name "${src}" NAME)
    if(name MATCHES "_net_private_test\\.cpp$")
      set(k net_private)
    elseif(name MATCHES "_net_test\\.cpp$")
      set(k net)
    elseif(name MATCHES "_private_test\\.cpp$")
      set(k private)
    else()
      set(k "")
    endif()
    if(NOT k STREQUAL kind)
      list(REMOVE_ITEM sources "${src}")
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${libraries} freshen_test_support)
  set(FRESHEN_TEST_TARGETS ${FRESHEN_TEST_TARGETS} ${target} PARENT_SCOPE)
  set(emulator "")
  if(private AND NOT WIN32)
    list(APPEND emulator "${CMAKE_SOURCE_DIR}/tests/private_run.sh")
  endif()
  # Under Wine the private folder lies in the build's prefix; netns_run.sh gives each test process
  # an overlay of that prefix, so private tests never share it nor leave anything in it (a folder
  # left in the prefix's lower layer could not even be renamed in a later test's overlay).
  if(netns OR (private AND WIN32))
    list(APPEND emulator "${CMAKE_SOURCE_DIR}/tests/netns_run.sh")
  endif()
  if(FRESHEN_EMULATOR)
    list(APPEND emulator "${FRESHEN_EMULATOR}")
  endif()
  if(emulator)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  # The fault-injection tests of the apply run a whole apply once per call, slowly under Wine.
  set(timeout 300)
  if(private)
    set(timeout 900)
  endif()
  set(props ${FRESHEN_TEST_FIXTURES} ${FRESHEN_TEST_ENVIRONMENT} TIMEOUT ${timeout})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    TEST_PREFIX "${target}."
    PROPERTIES ${props})
endfunction()

foreach(unit IN LISTS FRESHEN_TEST_UNITS)
  string(REGEX REPLACE "=.*" "" folder "${unit}")
  string(REGEX REPLACE "^[^=]*=" "" libraries "${unit}")
  string(REPLACE "+" ";" libraries "${libraries}")
  string(REPLACE "tools/freshen_publish" "publish" name "${folder}")
  string(REPLACE "tests/end_to_end" "end_to_end" name "${name}")
  string(REPLACE "/" "_" name "${name}")
  freshen_test_binary(${name}_tests ${folder} "${libraries}" "" OFF OFF)
  freshen_test_binary(${name}_net_tests ${folder} "${libraries}" net ON OFF)
  freshen_test_binary(${name}_private_tests ${folder} "${libraries}" private OFF ON)
  freshen_test_binary(${name}_net_private_tests ${folder} "${libraries}" net_private ON ON)
endforeach()

if(NOT WIN32)
  add_test(NAME install_deps_self_check COMMAND "${CMAKE_SOURCE_DIR}/tests/install_deps_test.sh")
  set_tests_properties(install_deps_self_check PROPERTIES PASS_REGULAR_EXPRESSION "PASS"
                       ${FRESHEN_TEST_ENVIRONMENT})
  # The README's vendor recipe, run as written: a release tree and a Freshen.exe of its own, then
  # an update from the site it made (which uses the private folder, its own: private_run.sh).
  add_test(NAME vendor_recipe COMMAND "${CMAKE_SOURCE_DIR}/tests/private_run.sh"
                                      "${CMAKE_SOURCE_DIR}/tests/end_to_end/vendor_recipe_test.sh")
  set_tests_properties(vendor_recipe PROPERTIES PASS_REGULAR_EXPRESSION "PASS" TIMEOUT 1800
                       ${FRESHEN_TEST_ENVIRONMENT})
endif()
