# The build's one reader of table files: generate_payload_table (tools/package), which reads a
# table with the reader and every rule of pack_image (ReadTableFile), so that the build refuses
# exactly the tables the tool refuses, with the tool's line ("FILE:LINE: ..."). It also gives the
# layout of payload/payload_table.h as the compiler sees it.
#
# The configure step needs it (a table's installer size, the layout), so it is built here, for
# the host, with the host's compiler whatever the toolchain of this build (which CMake also puts
# in CC and CXX): a project of its own (cmake/table_generator) in TABLE_GENERATOR_DIR. Every
# source it is made of is a dependency of the configure step, which runs again and rebuilds it
# when one changes; so each build folder, a cross build's too, makes its own from nothing.
set(TABLE_GENERATOR_DIR ${PROJECT_BINARY_DIR}/table_generator)
set(PAYLOAD_TABLE_GENERATOR ${TABLE_GENERATOR_DIR}/generate_payload_table)

set(generator_make_program "")
if(CMAKE_MAKE_PROGRAM)
  set(generator_make_program -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_TOOLCHAIN_FILE --unset=CC --unset=CXX
          ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/cmake/table_generator -B ${TABLE_GENERATOR_DIR}
          -G ${CMAKE_GENERATOR} ${generator_make_program} -DLAUNCHER_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  COMMAND_ECHO NONE OUTPUT_VARIABLE generator_log ERROR_VARIABLE generator_log
  RESULT_VARIABLE generator_failed)
if(NOT generator_failed)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${TABLE_GENERATOR_DIR}
                  OUTPUT_VARIABLE generator_log ERROR_VARIABLE generator_log
                  RESULT_VARIABLE generator_failed)
endif()
if(generator_failed)
  message(FATAL_ERROR "The host build of generate_payload_table in ${TABLE_GENERATOR_DIR} "
                      "failed:\n${generator_log}")
endif()
file(GLOB generator_sources ${PROJECT_SOURCE_DIR}/cmake/table_generator/CMakeLists.txt
     ${PROJECT_SOURCE_DIR}/tools/io/*.h ${PROJECT_SOURCE_DIR}/tools/io/*.cpp
     ${PROJECT_SOURCE_DIR}/tools/package/generate_payload_table.cpp
     ${PROJECT_SOURCE_DIR}/tools/package/package_links.*
     ${PROJECT_SOURCE_DIR}/tools/package/package_table.*
     ${PROJECT_SOURCE_DIR}/tools/package/table_file.*
     ${PROJECT_SOURCE_DIR}/tools/package/table_rules.*
     ${PROJECT_SOURCE_DIR}/src/payload/payload_table.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${generator_sources})

# run_table_generator(FILE ARGS...): writes the standard output of generate_payload_table ARGS
# to FILE, and leaves FILE untouched when that is what it holds, so that nothing built from it is
# built again. A refusal stops the configure step with the generator's line.
function(run_table_generator file)
  execute_process(COMMAND ${PAYLOAD_TABLE_GENERATOR} ${ARGN} OUTPUT_FILE ${file}.new
                  ERROR_VARIABLE why RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE ${file}.new)
    # The refusal's line itself, unwrapped, then the failure.
    string(STRIP "${why}" why)
    message(NOTICE "${why}")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "generate_payload_table ${command}: refused (the line above)")
  endif()
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# The layout: kPayloadOffset (the room before the payload, which every program image must fit
# in), kTableRowsOffset, kTableRowBytes and kRecordBytes of the table section, also for the image
# checks of the build step (check_image_budget.cmake -DLAYOUT=PAYLOAD_LAYOUT_FILE).
set(PAYLOAD_LAYOUT_FILE ${PROJECT_BINARY_DIR}/payload_layout.cmake)
run_table_generator(${PAYLOAD_LAYOUT_FILE} layout)
include(${PAYLOAD_LAYOUT_FILE})

# add_payload_table(TARGET TABLE_FILE): a static library TARGET holding the package table
# generated from TABLE_FILE (kPayloadFiles, kPayloadFileCount, kInstallerLockRow). Whatever links it
# carries that table; the rest of the launcher's code does not depend on which table it is. The
# source is generated here, and again whenever the table file changes.
function(add_payload_table target table_file)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  run_table_generator(${generated} source ${table_file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_file})
  add_library(${target} STATIC ${generated})
  # Whatever links it includes "payload/payload_table.h" and nothing else of src/payload: the
  # library exposes a folder of the build that holds a link to that header alone.
  set(exposed ${CMAKE_CURRENT_BINARY_DIR}/${target}_exposed)
  file(MAKE_DIRECTORY ${exposed}/payload)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/payload/payload_table.h
       ${exposed}/payload/payload_table.h SYMBOLIC)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/payload PUBLIC ${exposed})
endfunction()

# payload_table_installer_size(OUT TABLE_FILE): the size of TABLE_FILE's row of the installer
# (PAYLOAD_INSTALLER_NAME, in any letter case), the room the test installer must fit in.
function(payload_table_installer_size out table_file)
  set(size_file ${CMAKE_CURRENT_BINARY_DIR}/installer_size.txt)
  run_table_generator(${size_file} installer-size ${table_file})
  file(STRINGS ${size_file} size)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_file})
  set(${out} ${size} PARENT_SCOPE)
endfunction()
