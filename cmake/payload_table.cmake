# add_payload_table(TARGET TABLE_FILE): a static library TARGET holding the package table
# generated from TABLE_FILE (kPayloadFiles, kPayloadFileCount, kInstallerLockRow). Whatever links it
# carries that table; the rest of the launcher's code does not depend on which table it is.
find_program(PYTHON3 python3 REQUIRED)

function(add_payload_table target table_file)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/generate_payload_table.py ${table_file}
            ${generated}
    DEPENDS ${table_file} ${PROJECT_SOURCE_DIR}/cmake/generate_payload_table.py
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

# payload_table_installer_size(OUT TABLE_FILE): the size of TABLE_FILE's setup.exe row (in any
# letter case), the room the test installer must fit in. Read at configure time, which runs again
# when the table file changes.
function(payload_table_installer_size out table_file)
  file(STRINGS ${table_file} row REGEX "^[0-9]+ [Ss][Ee][Tt][Uu][Pp]\\.[Ee][Xx][Ee]$")
  string(REGEX REPLACE "^([0-9]+) .*" "\\1" size "${row}")
  if(NOT size MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No setup.exe row found in ${table_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_file})
  set(${out} ${size} PARENT_SCOPE)
endfunction()
