# add_payload_table(TARGET TABLE_FILE): a static library TARGET holding the package table
# generated from TABLE_FILE (kPayloadFiles, kPayloadFileCount, kLockFileRow). Whatever links it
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
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src/payload)
endfunction()
