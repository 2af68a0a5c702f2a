# Small, self-contained, reproducible Win32 images: no exceptions, RTTI or unwind tables, the C
# runtime's own stdio, everything linked statically, no timestamp and no build paths.
add_compile_options(
  -Os -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
  -fno-ident "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." -Wall -Wextra)
add_compile_definitions(__USE_MINGW_ANSI_STDIO=0 WIN32_LEAN_AND_MEAN NDEBUG)
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
add_link_options(-static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections
                 -Wl,--no-insert-timestamp -Wl,--build-id=none)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --no-use-temp-file")

# zlib from its static archive only: the program must not need a zlib DLL.
find_file(ZLIB_STATIC_ARCHIVE libz.a PATHS /usr/i686-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)

# add_image_budget_check(TARGET [BUDGET]): the build fails when TARGET's image exceeds BUDGET
# bytes, the program image budget unless given.
function(add_image_budget_check target)
  set(budget ${PROGRAM_IMAGE_BUDGET})
  if(ARGC GREATER 1)
    set(budget ${ARGV1})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${target}> -DBUDGET=${budget}
            -DLAYOUT=${PAYLOAD_LAYOUT_FILE} -P ${CMAKE_SOURCE_DIR}/cmake/check_image_budget.cmake
    VERBATIM)
endfunction()
