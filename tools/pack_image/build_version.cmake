# cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P build_version.cmake
#
# Writes OUTPUT, the header that gives pack_image --version the project's version and the commit
# the source at SOURCE_DIR is (git describe, "-dirty" when it holds changes), or a note that it
# is not a git checkout. Runs on every build, and leaves OUTPUT untouched when that is unchanged,
# so that a build rebuilds the tool only for a new commit.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
  OUTPUT_VARIABLE commit
  RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT result EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown: not built from a git checkout")
endif()
set(text "// Written by tools/pack_image/build_version.cmake at build time.\n"
         "#define PACK_IMAGE_VERSION \"${VERSION}\"\n"
         "#define PACK_IMAGE_COMMIT \"${commit}\"\n")
string(CONCAT text ${text})
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
