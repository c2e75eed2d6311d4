# The libraries, one per folder, each linked only to the ones below it (tests/check_layers.sh
# holds the same order for the includes):
#   base/core < base/text < base/system < base/files < base/host, base/crypto, base/log
#   < base/web < json < update < addons < app; tools/freshen_publish beside app, never on it.
# Each lists its sources, the platform's under if(WIN32), so that a file is built only where it
# is named and a function missing from a backend is a link error.

# freshen_library(<name> <folder> COMMON <files...> WIN <files...> POSIX <files...>
#                 LINKS <libraries...>)
set(FRESHEN_LIBRARIES "")
function(freshen_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMMON;WIN;POSIX;LINKS")
  set(files ${arg_COMMON})
  if(WIN32)
    list(APPEND files ${arg_WIN})
  else()
    list(APPEND files ${arg_POSIX})
  endif()
  list(TRANSFORM files PREPEND "${CMAKE_SOURCE_DIR}/${folder}/")
  add_library(${name} STATIC ${files})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${FRESHEN_GENERATED_DIR}")
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
  set(FRESHEN_LIBRARIES ${FRESHEN_LIBRARIES} ${name} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY FRESHEN_LIBRARY_FOLDERS "${folder}=${name}")
endfunction()

freshen_library(freshen_base_core base/core
  WIN status_win.cpp
  POSIX status_posix.cpp)
if(WIN32)
  # The system's own libraries, below everything that calls them.
  target_link_libraries(freshen_base_core PUBLIC ntdll ${FRESHEN_DELAY_LOAD_LIBS} advapi32 ole32)
endif()

freshen_library(freshen_base_text base/text
  COMMON base64.cpp command_line.cpp safe_path.cpp text.cpp unicode_case.cpp
  WIN name_match_win.cpp
  POSIX name_match_posix.cpp path_posix.cpp
  LINKS freshen_base_core)

freshen_library(freshen_base_system base/system
  COMMON console.cpp folder_names.cpp os_version.cpp system.cpp
  WIN account_win.cpp console_win.cpp os_version_win.cpp system_dlls_win.cpp system_win.cpp
  POSIX console_posix.cpp os_version_posix.cpp system_posix.cpp
  LINKS freshen_base_text freshen_base_core)

freshen_library(freshen_base_files base/files
  COMMON file_copy.cpp files.cpp files_at.cpp private_folder.cpp
  WIN file_move_win.cpp files_at_win.cpp files_win.cpp private_folder_win.cpp
  POSIX file_move_posix.cpp files_at_posix.cpp files_posix.cpp
        private_folder_posix.cpp
  LINKS freshen_base_system freshen_base_text freshen_base_core)

freshen_library(freshen_base_host base/host
  COMMON registry.cpp
  WIN process_win.cpp registry_win.cpp
  POSIX process_posix.cpp registry_posix.cpp
  LINKS freshen_base_files freshen_base_system freshen_base_text freshen_base_core)

freshen_library(freshen_base_crypto base/crypto
  COMMON hash.cpp signature.cpp
  WIN sha256_win.cpp signature_win.cpp
  POSIX sha256_posix.cpp signature_posix.cpp
  LINKS freshen_base_files freshen_base_text freshen_base_core)

freshen_library(freshen_base_log base/log
  COMMON log.cpp
  WIN log_win.cpp
  POSIX log_posix.cpp
  LINKS freshen_base_files freshen_base_system freshen_base_text freshen_base_core)

freshen_library(freshen_base_web base/web
  COMMON web.cpp
  WIN web_win.cpp
  POSIX web_posix.cpp
  LINKS freshen_base_log freshen_base_system freshen_base_text freshen_base_core)

if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
  find_package(CURL REQUIRED)
  target_link_libraries(freshen_base_crypto PUBLIC OpenSSL::Crypto)
  target_link_libraries(freshen_base_web PUBLIC OpenSSL::SSL OpenSSL::Crypto CURL::libcurl)
endif()

# Every part of base/, for the modules above it.
add_library(freshen_base INTERFACE)
target_link_libraries(freshen_base INTERFACE freshen_base_web freshen_base_log freshen_base_crypto
                      freshen_base_host freshen_base_files freshen_base_system freshen_base_text
                      freshen_base_core)

freshen_library(freshen_json json
  COMMON json_parse.cpp json_stringify.cpp json_value.cpp
  LINKS freshen_base)

freshen_library(freshen_update update
  COMMON apply.cpp apply_disk.cpp download.cpp journal.cpp patch.cpp release.cpp
         release_patches.cpp release_state.cpp run_lock.cpp scan.cpp steps.cpp trust.cpp
         version_text.cpp
  WIN run_lock_win.cpp
  POSIX run_lock_posix.cpp
  LINKS freshen_json freshen_base freshen_zstd)

freshen_library(freshen_addons addons
  COMMON addon_trust.cpp download.cpp install.cpp manifest.cpp
  LINKS freshen_update)

freshen_library(freshen_app app
  COMMON args.cpp command_result.cpp helper_commands.cpp probes.cpp startup.cpp
         update_command.cpp update_query.cpp usage.cpp
  WIN probes_win.cpp
  POSIX probes_posix.cpp
  LINKS freshen_addons)

# The vendor's tool: the client's modules for the readers and checks of what it signs, never app/.
freshen_library(freshen_publish_lib tools/freshen_publish
  COMMON publish.cpp publish_addon.cpp publish_check.cpp publish_commands.cpp
         publish_key_file.cpp publish_keys.cpp publish_output.cpp publish_patches.cpp
         publish_release.cpp publish_root.cpp publish_verify.cpp
  WIN publish_folder_win.cpp publish_keys_win.cpp publish_output_win.cpp
  POSIX publish_folder_posix.cpp publish_keys_posix.cpp publish_output_posix.cpp
  LINKS freshen_addons)

# Everything the program is made of: for the end-to-end tests, the benchmarks and the fuzzers.
add_library(freshen_core INTERFACE)
target_link_libraries(freshen_core INTERFACE freshen_app)
