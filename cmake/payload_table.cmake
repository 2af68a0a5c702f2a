find_program(PYTHON3 python3 REQUIRED)
# The build's one reader of table files, and the header whose names it takes.
set(PAYLOAD_TABLE_GENERATOR ${PROJECT_SOURCE_DIR}/cmake/generate_payload_table.py)
set(PAYLOAD_LAYOUT_HEADER ${PROJECT_SOURCE_DIR}/src/payload/payload_table.h)

# add_payload_table(TARGET TABLE_FILE): a static library TARGET holding the package table
# generated from TABLE_FILE (kPayloadFiles, kPayloadFileCount, kInstallerLockRow). Whatever links it
# carries that table; the rest of the launcher's code does not depend on which table it is.
function(add_payload_table target table_file)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${PYTHON3} ${PAYLOAD_TABLE_GENERATOR} ${PAYLOAD_LAYOUT_HEADER} ${table_file}
            ${generated}
    DEPENDS ${table_file} ${PAYLOAD_TABLE_GENERATOR} ${PAYLOAD_LAYOUT_HEADER}
    COMMENT "Generating the package table ${target} from ${table_file}"
    VERBATIM)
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
# (PAYLOAD_INSTALLER_NAME, in any letter case), the room the test installer must fit in. Read at
# configure time, which runs again when the table file changes.
function(payload_table_installer_size out table_file)
  execute_process(
    COMMAND ${PYTHON3} ${PAYLOAD_TABLE_GENERATOR} ${PAYLOAD_LAYOUT_HEADER} ${table_file}
            --installer-size
    OUTPUT_VARIABLE size ERROR_VARIABLE why RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${why}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_file}
               ${PAYLOAD_TABLE_GENERATOR} ${PAYLOAD_LAYOUT_HEADER})
  set(${out} ${size} PARENT_SCOPE)
endfunction()
