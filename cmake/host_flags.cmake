# Host builds run the launcher's logic natively under AddressSanitizer and
# UndefinedBehaviorSanitizer.
option(HOST_SANITIZE "Build host code with ASan and UBSan" ON)
add_compile_options(-Wall -Wextra -g -U_FORTIFY_SOURCE)
if(HOST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
find_package(ZLIB REQUIRED)
# Nettle (nettle-dev) for the SHA-256 of the program image record (tools/image).
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
find_package(GTest REQUIRED)

# Where the Win32 build put its images, for the tests that run them under Wine.
set(WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH "Win32 build folder")

# Where the Makefile keeps the host build without sanitizers, whose test programs valgrind runs.
set(PLAIN_BUILD_DIR "" CACHE PATH "Host build folder without sanitizers")
