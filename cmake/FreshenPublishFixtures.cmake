# Key files for freshen-publish's tests, written by the host's openssl as a vendor's openssl
# writes them, so that both builds' tools are tested on the same files (the Windows tool reads
# them without OpenSSL). Made once per build folder, at configure time.
find_program(FRESHEN_OPENSSL_COMMAND openssl REQUIRED)
set(FRESHEN_PUBLISH_KEYS_DIR "${CMAKE_BINARY_DIR}/fixtures/publish_keys")
target_compile_definitions(freshen_test_support PUBLIC
  FRESHEN_PUBLISH_KEYS_DIR="${FRESHEN_PUBLISH_KEYS_DIR}")
if(NOT EXISTS "${FRESHEN_PUBLISH_KEYS_DIR}/done")
  file(MAKE_DIRECTORY "${FRESHEN_PUBLISH_KEYS_DIR}")
  set(_ossl "${FRESHEN_OPENSSL_COMMAND}")
  # Each step: output file, then the openssl words.
  set(_steps
    "pkcs8.pem|genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out pkcs8.pem"
    "sec1.pem|ec -in pkcs8.pem -out sec1.pem"
    "public.pem|pkey -in pkcs8.pem -pubout -out public.pem"
    "no_public.pem|ec -in pkcs8.pem -no_public -out no_public.pem"
    "p384.pem|genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem"
    "ed25519.pem|genpkey -algorithm ED25519 -out ed25519.pem"
    "encrypted.pem|pkcs8 -topk8 -in pkcs8.pem -passout pass:fixture -out encrypted.pem")
  foreach(_step IN LISTS _steps)
    string(REPLACE "|" ";" _parts "${_step}")
    list(GET _parts 1 _words)
    separate_arguments(_words UNIX_COMMAND "${_words}")
    execute_process(COMMAND "${_ossl}" ${_words} WORKING_DIRECTORY "${FRESHEN_PUBLISH_KEYS_DIR}"
                    RESULT_VARIABLE _result OUTPUT_QUIET ERROR_QUIET)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "openssl ${_words} failed: the key fixtures cannot be made")
    endif()
  endforeach()
  # The SEC1 key as the tools print it, to compare with.
  execute_process(COMMAND "${_ossl}" ec -in sec1.pem -noout -text
                  WORKING_DIRECTORY "${FRESHEN_PUBLISH_KEYS_DIR}" OUTPUT_VARIABLE _text
                  ERROR_QUIET)
  string(REGEX MATCH "pub:[ \n\t:0-9a-f]+" _pub "${_text}")
  string(SUBSTRING "${_pub}" 4 -1 _pub)
  string(REGEX REPLACE "[^0-9a-f]" "" _pub "${_pub}")
  string(SUBSTRING "${_pub}" 2 128 _pub)  # without the 04 of the uncompressed form
  string(TOUPPER "${_pub}" _pub)
  file(WRITE "${FRESHEN_PUBLISH_KEYS_DIR}/public.hex" "${_pub}\n")
  # A damaged key: one base64 character of the PKCS #8 body changed.
  file(READ "${FRESHEN_PUBLISH_KEYS_DIR}/pkcs8.pem" _pem)
  string(FIND "${_pem}" "\n" _first_line_end)
  math(EXPR _at "${_first_line_end} + 10")
  string(SUBSTRING "${_pem}" ${_at} 1 _char)
  if(_char STREQUAL "A")
    set(_other "B")
  else()
    set(_other "A")
  endif()
  string(SUBSTRING "${_pem}" 0 ${_at} _head)
  math(EXPR _after "${_at} + 1")
  string(SUBSTRING "${_pem}" ${_after} -1 _tail)
  file(WRITE "${FRESHEN_PUBLISH_KEYS_DIR}/damaged.pem" "${_head}${_other}${_tail}")
  file(WRITE "${FRESHEN_PUBLISH_KEYS_DIR}/done" "")
endif()
