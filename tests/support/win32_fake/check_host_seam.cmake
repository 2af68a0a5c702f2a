# Fails when the launcher's code, compiled for the host, calls a C runtime function that the host
# test seam does not wrap. Such a call would run against the host's own files or state with the
# launcher's Windows paths, and no test would notice.
#
# cmake -DNM=nm -DLAUNCHER_CODE="a.a|b.o|..." -DSEAM_CODE="fake.o|..." -DWRAPPED="fopen;..."
#       -DMEMORY_ONLY="memset;..." -P check_host_seam.cmake
#
# LAUNCHER_CODE: the launcher's libraries and objects. SEAM_CODE: the objects of the Win32
# stand-in, whose definitions answer the launcher's Win32 calls. WRAPPED: the calls the link
# wraps. MEMORY_ONLY: C runtime and zlib calls that touch nothing but the memory they are given.
cmake_minimum_required(VERSION 3.20)  # IN_LIST

string(REPLACE "|" ";" launcher_code "${LAUNCHER_CODE}")
string(REPLACE "|" ";" seam_code "${SEAM_CODE}")

# The symbols `files` leave undefined (`flag` -u) or define (`flag` --defined-only).
function(read_symbols out flag)
  execute_process(COMMAND ${NM} ${flag} --format=just-symbols ${ARGN}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${flag} failed: ${errors}")
  endif()
  string(REGEX REPLACE "\n+" ";" symbols "${listing}")
  set(${out} ${symbols} PARENT_SCOPE)
endfunction()

read_symbols(called -u ${launcher_code})
read_symbols(own --defined-only ${launcher_code})
read_symbols(stand_in --defined-only ${seam_code})

set(unwrapped)
foreach(symbol IN LISTS called)
  if(symbol STREQUAL "" OR symbol MATCHES ":$")  # blank lines and archive members' headers
    continue()
  endif()
  if(symbol IN_LIST own OR symbol IN_LIST stand_in OR symbol IN_LIST WRAPPED OR
     symbol IN_LIST MEMORY_ONLY)
    continue()
  endif()
  # The compiler's own runtime: sanitizers, the offset table, C++ type information.
  if(symbol MATCHES "^(__asan_|__ubsan_|__sanitizer_|__lsan_|_GLOBAL_OFFSET_TABLE_$|_ZTVN10__cxxabiv1)")
    continue()
  endif()
  list(APPEND unwrapped ${symbol})
endforeach()
list(REMOVE_DUPLICATES unwrapped)

if(unwrapped)
  list(JOIN unwrapped " " names)
  message(FATAL_ERROR "The launcher's code calls ${names}, which the host test seam does not "
          "wrap: wrap it in tests/support/fake_crt.cpp and FAKE_WRAPPED_CALLS "
          "(tests/CMakeLists.txt), or, when it touches only memory, list it in MEMORY_ONLY_CALLS")
endif()
message(STATUS "Every C runtime call of the launcher's code is wrapped or touches only memory")
