# Fails the build when a program image is larger than the room before the payload.
# cmake -DIMAGE=path -DBUDGET=bytes -DLAYOUT=payload_layout.cmake -P check_image_budget.cmake
#
# When the image carries a package table (its .pkgtab section: a header, the rows, the slot of
# the program image record), an image over the budget is also told how many rows would fit:
# everything but that section stays the same whatever the table, and the section's file size is
# its data rounded up to the file alignment, which the room left by the rest of the image is a
# multiple of. The section's layout is the one the launcher and the tool share (LAYOUT, the
# build's PAYLOAD_LAYOUT_FILE: payload_table.h's kTableRowsOffset, kTableRowBytes, kRecordBytes).
file(SIZE "${IMAGE}" size)
get_filename_component(name "${IMAGE}" NAME)
math(EXPR margin "${BUDGET} - ${size}")

include("${LAYOUT}")
if(NOT kTableRowsOffset OR NOT kTableRowBytes OR NOT kRecordBytes)
  message(FATAL_ERROR "check_image_budget.cmake: the table's layout is missing from ${LAYOUT}")
endif()

# Reads `count` bytes at `offset` (an expression) of the image as a little-endian number into `out`.
function(read_le out offset count)
  math(EXPR offset "${offset}")
  file(READ "${IMAGE}" hex OFFSET ${offset} LIMIT ${count} HEX)
  set(value 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The table section's file size and row count, or nothing when there is no such section.
set(table_raw_size "")
if(size GREATER 64)
  read_le(pe_offset 60 4)  # e_lfanew
  read_le(section_count "${pe_offset}+6" 2)
  read_le(optional_size "${pe_offset}+20" 2)
  math(EXPR section_table "${pe_offset} + 24 + ${optional_size}")
  if(section_count GREATER 0)
    math(EXPR last_section "${section_count} - 1")
    foreach(i RANGE ${last_section})
      math(EXPR header "${section_table} + ${i} * 40")
      file(READ "${IMAGE}" section_name OFFSET ${header} LIMIT 8 HEX)
      if(section_name STREQUAL "2e706b6774616200")  # ".pkgtab" and a zero
        read_le(table_raw_size "${header}+16" 4)
        read_le(table_data "${header}+20" 4)
        read_le(table_rows "${table_data}+8" 4)
      endif()
    endforeach()
  endif()
endif()

if(margin LESS 0)
  math(EXPR over "0 - ${margin}")
  set(rows_note "")
  if(NOT table_raw_size STREQUAL "")
    math(EXPR room "${BUDGET} - (${size} - ${table_raw_size}) - ${kTableRowsOffset} - ${kRecordBytes}")
    set(fit 0)
    if(room GREATER 0)
      math(EXPR fit "${room} / ${kTableRowBytes}")
    endif()
    set(rows_note "; its package table has ${table_rows} rows of ${kTableRowBytes} bytes, and at most ${fit} rows would fit")
  endif()
  # The line itself unwrapped (make image shows it), then the failure.
  message(NOTICE "${name}: ${size} bytes, ${over} bytes over the budget of ${BUDGET}${rows_note}")
  message(FATAL_ERROR "${name} is over the budget")
endif()
message(STATUS "${name}: ${size} bytes, ${margin} bytes under the budget of ${BUDGET}")
